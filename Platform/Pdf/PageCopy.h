// Copying pages between documents with what belongs to them: their annotations (links, widgets
// with their values, notes, ink, free text and the rest), the form fields of their widgets, the
// layers (optional content) and the outline entries that point into them.
//
// A copier serves one import file and one output document. Pages are copied one by one; objects
// that several copied pages share are copied once. Finish then completes the output: links and
// outline entries that lead to pages that were not copied are left out, the form's fields are
// added to the output's form (a field whose name clashes with one already there is renamed with
// the suffix "_2", "_3" ...), the layers are added to the output's layers with their default
// states, the outline entries are appended to the output's outline, and the structure tree of a
// tagged source joins the output's: its elements with marked content or objects on the copied
// pages, their parent tree entries renumbered after the output's, the marked-content ids kept.
//
// Every member that calls MuPDF throws MuPDF errors and runs inside MuTry; its frames hold no C++
// objects with destructors.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Pdf/MuPdf.h"

namespace kw::pdf {

// Whether a kid of the page tree is a node of it rather than a page, as MuPDF's page lookup tells
// them apart (PageTree.cpp). Throws MuPDF errors.
bool IsPageTreeNode(fz_context* ctx, pdf_obj* kid);

// The page tree of a source document as copiers need it, read once for all the copiers that serve
// one import file (a split copies its pages into many outputs).
class SourcePages {
 public:
  // Reads the tree of `doc` unless read before.
  void Read(fz_context* ctx, pdf_document* doc);
  // The object number of page `index` (from 0), or 0 when it is looked up in the tree.
  int PageNumber(int index) const { return index >= 0 && index < static_cast<int>(order_.size()) ? order_[index] : 0; }
  bool IsPage(int num) const { return pages_.count(num) != 0; }
  bool IsTreeNode(int num) const { return tree_.count(num) != 0; }

 private:
  bool Walk(fz_context* ctx, pdf_document* doc);
  void LookUp(fz_context* ctx, pdf_document* doc);
  // Adds the nodes above `page` (bounded: a damaged tree may loop).
  void AddParents(fz_context* ctx, pdf_obj* page);

  bool read_ = false;
  std::vector<int> order_;           // object numbers of the pages in order; empty when looked up
  std::unordered_set<int> pages_;    // object numbers of the pages
  std::unordered_set<int> tree_;     // of the page-tree nodes and the catalog
  std::vector<std::pair<pdf_obj*, int>> path_;  // the walk's nodes and the kid to visit next
};

class PageCopier {
 public:
  PageCopier(fz_context* ctx, pdf_document* source, pdf_document* output, SourcePages& pages)
      : ctx_(ctx), src_(source), dst_(output), pages_(pages) {}
  ~PageCopier() { pdf_drop_obj(ctx_, copiedPages_); }
  PageCopier(const PageCopier&) = delete;
  PageCopier& operator=(const PageCopier&) = delete;

  // Whether page `index` (from 0) of the source has been copied by this copier.
  bool HasCopied(int index) const { return copiedIndexes_.count(index) != 0; }
  // Copies page `index` of the source to position `at` of the output (-1: after the last page).
  void CopyPage(int index, int at);
  // Completes the output for the pages copied; the copier is done afterwards.
  void Finish();

 private:
  // The output's counterpart of source object `num`: 0 for a page-tree node or the catalog (they
  // are never copied); a page's own object number (filled when the page is copied); otherwise a
  // new object, queued to be copied.
  int Map(int num);
  // A copy of `obj` for the output, references mapped; owned by the caller.
  pdf_obj* Copy(pdf_obj* obj, int depth = 0);
  void CopyQueued();

  bool IsCopiedPage(int dstNum) const { return filledPages_.count(dstNum) != 0; }
  // The explicit destination of a link or outline entry of the source (its /Dest or the /D of a
  // GoTo action, named destinations looked up), or null.
  pdf_obj* SourceDestination(pdf_obj* item);
  // Whether a destination array leads to a copied page (its first element mapped).
  bool LeadsToCopiedPage(pdf_obj* destination);

  void FixLinks();
  void FixLink(pdf_obj* annots, int index);
  void AddFields();
  void KeepFieldKids(pdf_obj* field, int depth);
  struct WidgetPlaces;
  void FindWidgets(pdf_obj* field, WidgetPlaces& places, int depth);
  void FindFieldsOffThePages(pdf_obj* form);
  void AddFieldsOffThePages(pdf_obj* fields);
  bool IsAnOutputField(pdf_obj* fields, int num);
  void RenameIfClashing(pdf_obj* root);
  void AddLayers();
  void AddOutline();
  // The output entry for source outline entry `item` and its kept children, or null when neither
  // it nor any of its children leads to a copied page.
  pdf_obj* CopyOutlineEntry(pdf_obj* item, int depth);
  void AddStructure();
  // Whether `page` (a reference into the source) is a page that was copied.
  bool OnCopiedPage(pdf_obj* page);
  // Whether marked-content id `mcid` of the element whose output counterpart is `parent` lies on a
  // copied page: on `page` when the element or one above it names one, else on a copied page
  // whose parent tree entry names the element for that id.
  bool MarkedOnCopiedPage(pdf_obj* parent, pdf_obj* page, pdf_obj* mcid);
  // Notes the source elements, with their marked-content ids, that the copied pages' parent tree
  // entries name.
  void ReadMarkedContentOfCopiedPages(pdf_obj* sourceRoot);
  // The output counterpart of a kid of a structure element whose marked content lies on `page`
  // unless the kid names its own: a marked-content id, a marked-content or object reference, or an
  // element; null when nothing of it lies on the copied pages. Owned by the caller.
  pdf_obj* CopyStructureKid(pdf_obj* kid, pdf_obj* page, pdf_obj* parent, int depth);
  pdf_obj* CopyStructureElement(pdf_obj* element, pdf_obj* page, pdf_obj* parent, int depth);
  // The output's counterpart of a parent tree value (an element or an array of them): elements
  // that were not kept become null. Owned by the caller.
  pdf_obj* CopyParentTreeValue(pdf_obj* value);
  // Gives the copied objects' parent tree keys (/StructParents, /StructParent) `offset` more and
  // notes the source keys in `structureKeys_`; without an offset, removes them.
  void RenumberStructureKeys(std::optional<int> offset);
  void AddElementIds(pdf_obj* root, pdf_obj* sourceRoot);

  fz_context* ctx_;
  pdf_document* src_;
  pdf_document* dst_;
  SourcePages& pages_;
  std::unordered_map<int, int> map_;       // source object number -> output object number
  std::unordered_map<int, int> sourceOf_;  // and back
  std::vector<int> queue_;                 // source objects mapped and not yet copied
  std::unordered_set<int> copiedIndexes_;    // source page indexes copied
  std::unordered_set<int> filledPages_;      // output object numbers of the copied pages
  pdf_obj* copiedPages_ = nullptr;           // references to them, in copy order
  std::unordered_set<int> keptAnnotations_;  // output object numbers of the copied pages' annotations
  std::vector<int> offThePages_;             // source fields whose widgets no copied page holds, to add
  std::unordered_set<int> fieldsSeen_;       // source fields looked at for them
  std::unordered_set<int> outlineSeen_;      // source outline entries visited
  int outlineEntries_ = 0;
  std::unordered_set<int> structureSeen_;    // source structure elements visited
  std::unordered_set<int> structureCopies_;  // output object numbers of the elements kept
  std::map<int, pdf_obj*> parentEntries_;    // source parent tree, key to value (not owned)
  std::set<std::pair<int, int>> markedOnCopiedPages_;  // source element and marked-content id on a copied page
  std::unordered_set<int> structureKeys_;    // parent tree keys the copied objects use
  int structureElements_ = 0;
  std::map<std::string, pdf_obj*> ids_, sourceIds_;  // element identifiers, the output's and the source's
  std::map<std::string, int> order_;                 // identifiers in order, to their place in a list
};

}  // namespace kw::pdf
