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

// Objects of a source that an index of it points into, held while it is kept.
class HeldObjects {
 public:
  HeldObjects() = default;
  HeldObjects(HeldObjects&& other) noexcept;
  HeldObjects& operator=(HeldObjects&& other) noexcept;
  ~HeldObjects() { Drop(); }
  // Holds `obj` (null is ignored). Throws MuPDF errors.
  void Hold(fz_context* ctx, pdf_obj* obj);

 private:
  void Drop();
  fz_context* ctx_ = nullptr;
  std::vector<pdf_obj*> objects_;
};

// The outline of a source as the copiers walk it: the entries visited (each once, bounded in depth
// and count), where each leads, and their children.
struct SourceOutline {
  struct Entry {
    pdf_obj* item;             // the source entry (the document's, not owned)
    int page = 0;              // object number of the page its destination leads to, 0 for none
    bool otherAction = false;  // an action other than going to a page of the document
    std::vector<int> kids;     // indexes of the children visited, in order
  };
  bool read = false;
  std::vector<Entry> entries;  // the outline's own dictionary first, when it was visited
};

// The fields of a source's form as the copiers look for those off the pages: each top field with
// the pages its widgets name (0 for none), every field looked at once.
struct SourceFields {
  struct Field {
    int num;                   // object number of the top field
    std::vector<int> widgets;  // object number of the page each widget names, 0 for none
  };
  bool read = false;
  std::vector<Field> fields;
};

// The structure tree of a tagged source as the copiers walk it (each element once, bounded in
// depth and count), with the kids of every element, and its parent and identifier trees.
struct SourceStructure {
  struct Kid {
    enum Kind { kNothing, kMarkedContent, kReference, kObject, kElement } kind = kNothing;
    pdf_obj* obj = nullptr;  // the kid (the document's, not owned)
    bool hasPage = false;    // a page is named, its own or one of the elements above
    int page = 0;            // its object number, 0 for a direct object
    bool hasMcid = false;    // marked content: the id is a number
    int mcid = 0;
    int object = 0;           // an object reference: the object's number (0: not a reference)
    bool annotation = false;  // the object is an annotation
    int element = -1;         // an element: its index, -1 when it was not visited there
  };
  struct Element {
    pdf_obj* element;  // the source element (the document's, not owned)
    int num;           // its object number, 0 for a direct one
    bool hasPage;      // its content's page, its own or the nearest named above
    int page;
    int firstKid, endKid;  // its kids in `kids`
  };
  bool read = false;
  std::vector<Element> elements;
  std::vector<Kid> kids;                // the root's first
  int rootKids = 0;                     // how many
  std::map<int, pdf_obj*> parentTree;   // key to value (not owned)
  std::map<std::string, pdf_obj*> ids;  // identifier to element (not owned)
};

// The page tree of a source document as copiers need it, read once for all the copiers that serve
// one import file (a split copies its pages into many outputs), with its form's fields, its
// outline and its structure tree, read when a copier first needs them.
class SourcePages {
 public:
  SourceOutline outline;
  SourceFields fields;
  SourceStructure structure;
  HeldObjects held;  // what the outline and the structure tree point into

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
  std::vector<int> order_;                      // object numbers of the pages in order; empty when looked up
  std::unordered_set<int> pages_;               // object numbers of the pages
  std::unordered_set<int> tree_;                // of the page-tree nodes and the catalog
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
  void ReadFields(pdf_obj* form);
  // Notes the pages the widgets under `field` name, fields met before left out.
  void ReadWidgets(pdf_obj* field, std::vector<int>& widgets, int depth);
  void FindFieldsOffThePages(pdf_obj* form);
  void AddFieldsOffThePages(pdf_obj* fields);
  bool IsAnOutputField(pdf_obj* fields, int num);
  void RenameIfClashing(pdf_obj* root);
  void AddLayers();
  void AddOutline();
  void ReadOutline();
  // Indexes the entry `item` and the children visited under it; -1 when it is not visited.
  int ReadOutlineEntry(pdf_obj* item, int depth, int& count);
  // Whether each outline entry stays: it leads to a copied page, has another action, or keeps a child.
  std::vector<char> KeptOutlineEntries();
  // The output entry for the outline entry at `index`, which stays, with the children that stay.
  pdf_obj* CopyOutlineEntry(int index, const std::vector<char>& kept);
  void ReadStructure(pdf_obj* sourceRoot);
  // Indexes the kids of an element (or of the root) from `kids`, whose content lies on `page`;
  // where the first stands in the index.
  int ReadStructureKids(pdf_obj* kids, pdf_obj* page, int depth, int& count);
  // Indexes a structure element; -1 when it is not visited.
  int ReadStructureElement(pdf_obj* element, pdf_obj* page, int depth, int& count);
  // Whether each kid and each element of the structure tree stays in the output.
  struct KeptStructure {
    std::vector<char> kids, elements;
  };
  void KeepStructure(KeptStructure& kept);
  bool KidStays(const SourceStructure::Kid& kid, int parentNum, const KeptStructure& kept);
  void AddStructure();
  // Whether `page` (a reference into the source) is a page that was copied.
  bool OnCopiedPage(pdf_obj* page);
  // Notes the source elements, with their marked-content ids, that the copied pages' parent tree
  // entries name.
  void ReadMarkedContentOfCopiedPages();
  // The output counterpart of a kid that stays, under the output element `parent`. Owned by the
  // caller.
  pdf_obj* CopyStructureKid(const SourceStructure::Kid& kid, pdf_obj* parent, const KeptStructure& kept);
  pdf_obj* CopyStructureElement(int index, pdf_obj* parent, const KeptStructure& kept);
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
  std::unordered_map<int, int> map_;         // source object number -> output object number
  std::unordered_map<int, int> sourceOf_;    // and back
  std::vector<int> queue_;                   // source objects mapped and not yet copied
  std::unordered_set<int> copiedIndexes_;    // source page indexes copied
  std::unordered_set<int> filledPages_;      // output object numbers of the copied pages
  pdf_obj* copiedPages_ = nullptr;           // references to them, in copy order
  std::unordered_set<int> keptAnnotations_;  // output object numbers of the copied pages' annotations
  std::unordered_set<int> seen_;             // source objects met while reading the source's form, outline or tree
  std::vector<int> offThePages_;             // source fields whose widgets no copied page holds, to add
  std::vector<char> keptOutline_;            // whether each source outline entry stays
  KeptStructure keptStructure_;              // whether each kid and element of the source's tree stays
  std::unordered_set<int> structureCopies_;  // output object numbers of the elements kept
  std::map<int, pdf_obj*> parentEntries_;    // the output's parent tree, key to value (not owned)
  std::set<std::pair<int, int>> markedOnCopiedPages_;  // source element and marked-content id on a copied page
  std::unordered_set<int> structureKeys_;              // parent tree keys the copied objects use
  std::map<std::string, pdf_obj*> ids_;                // the output's element identifiers
  std::map<std::string, int> order_;                   // identifiers in order, to their place in a list
};

}  // namespace kw::pdf
