// The page tree's counts checked against the pages it holds.
#include <climits>
#include <new>
#include <unordered_set>
#include <vector>

#include "Platform/Pdf/Instance.h"

namespace kw::pdf {

bool IsPageTreeNode(fz_context* ctx, pdf_obj* kid) {
  pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  if (type) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
  return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

namespace {

// Deeper trees are refused: balanced trees of millions of pages are a few levels deep.
constexpr std::size_t kMostPageTreeDepth = 256;

// Objects kept alive until the walk ends: a repair of the file meanwhile replaces its objects.
class KeptObjects {
 public:
  explicit KeptObjects(fz_context* ctx) : ctx_(ctx) {}
  KeptObjects(const KeptObjects&) = delete;
  KeptObjects& operator=(const KeptObjects&) = delete;
  ~KeptObjects() {
    for (pdf_obj* obj : objects_) pdf_drop_obj(ctx_, obj);
  }
  // Throws std::bad_alloc.
  void Keep(pdf_obj* obj) {
    if (objects_.size() == objects_.capacity()) objects_.reserve(2 * objects_.size() + 16);
    objects_.push_back(pdf_keep_obj(ctx_, obj));
  }

 private:
  fz_context* ctx_;
  std::vector<pdf_obj*> objects_;
};

struct TreeNode {
  pdf_obj* node;  // kept
  int next = 0;   // the kid to visit next
  int pages = 0;  // pages below the kids visited
};

int Sum(int a, int b) { return a > INT_MAX - b ? INT_MAX : a + b; }

// The walk; MuPDF runs in MuTry bodies that hold no C++ objects, the walk's own state outside.
int CountAndMend(fz_context* ctx, pdf_document* doc) {
  KeptObjects kept(ctx);
  std::vector<TreeNode> path;
  std::vector<std::pair<pdf_obj*, int>> wrong;  // nodes whose /Count differs from their pages
  std::unordered_set<int> visited;              // object numbers of the nodes entered
  // Enters the node `reference` leads to: 1, or 0 for a node entered before (a loop, or a second
  // parent whose pages would count twice and more) or one too deep, or PDF_E_... .
  auto enter = [&](pdf_obj* reference) -> int {
    int number = 0;
    pdf_obj* node = nullptr;
    if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
          number = pdf_to_num(ctx, reference);
          node = pdf_resolve_indirect_chain(ctx, reference);
        }))
      return result;
    if ((number > 0 && !visited.insert(number).second) || path.size() >= kMostPageTreeDepth) return 0;
    kept.Keep(node);
    path.push_back({node});
    return 1;
  };

  pdf_obj* root = nullptr;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] { root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"); }))
    return result;
  if (int result = enter(root); result < 0) return result;
  int total = 0;
  while (!path.empty()) {
    TreeNode& top = path.back();
    pdf_obj* kid = nullptr;
    bool more = false, isNode = false;
    int count = 0;
    if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
          pdf_obj* kids = pdf_dict_get(ctx, top.node, PDF_NAME(Kids));
          more = top.next < pdf_array_len(ctx, kids);
          if (more) {
            kid = pdf_array_get(ctx, kids, top.next);
            isNode = IsPageTreeNode(ctx, kid);
          } else {
            count = pdf_dict_get_int(ctx, top.node, PDF_NAME(Count));
          }
        }))
      return result;
    if (more) {
      ++top.next;
      // A node not entered stands for one page, which does not load (MuPDF's lookup meets the loop).
      const int entered = isNode ? enter(kid) : 0;
      if (entered < 0) return entered;
      if (!entered) path.back().pages = Sum(path.back().pages, 1);
      continue;
    }
    const TreeNode done = top;
    path.pop_back();
    if (count != done.pages) wrong.emplace_back(done.node, done.pages);
    if (path.empty()) total = done.pages;
    else path.back().pages = Sum(path.back().pages, done.pages);
  }
  // The counts MuPDF lays out and looks pages up by are the pages there are.
  for (const std::pair<pdf_obj*, int>& fix : wrong) {
    if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] { pdf_dict_put_int(ctx, fix.first, PDF_NAME(Count), fix.second); }))
      return result;
  }
  return total;
}

}  // namespace

int SettlePageCount(fz_context* ctx, pdf_document* doc) {
  try {
    // A repair during the walk (an object not where the file's table says) rebuilds every object
    // from the file, the claimed counts with them: the repaired tree is walked again. MuPDF
    // repairs a file once.
    const bool repaired = doc->repair_attempted;
    const int pages = CountAndMend(ctx, doc);
    if (pages < 0 || repaired || !doc->repair_attempted) return pages;
    return CountAndMend(ctx, doc);
  } catch (const std::bad_alloc&) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

int SettleRepairedPageTree(PDF* pdf, pdf_document* doc) {
  if (!doc || !doc->repair_attempted || pdf->repairSettled.get() == doc) return 0;
  const int pages = SettlePageCount(pdf->ctx, doc);
  if (pages < 0) return pages;
  pdf->repairSettled.reset(pdf_keep_document(pdf->ctx, doc));
  return 0;
}

}  // namespace kw::pdf
