// The PDF library layer: the pdf... functions that the components and filters call, over MuPDF.
//
// An instance (PDF*) holds one output document in memory and one import file. The usual road:
// pdfNewPDF, pdfCreateNewPDFA (empty output document), pdfOpenImportFileW (with a password when
// needed), pdfImportPDFFile (all pages into the output document), then reading, walking and drawing
// pages of the output document, and pdfFreePDF / pdfDeletePDF.
//
// Conventions:
// - Pages count from 1. Coordinates are PDF user space (points, y up) unless a function says
//   otherwise.
// - Text: paths and texts of the W functions are UTF-16; every other text, passwords included, is
//   UTF-8 (the narrow text of this system). Texts the layer hands out stay valid until the document
//   they come from changes or closes (import, pdfCreateNewPDF..., pdfOpenImportFile...,
//   pdfFreePDF); annotation texts until the page is closed.
// - Results: the open, import, page and count functions give a negative PDF_E_... value on failure.
//   The record and box readers (pdfGetBookmark, pdfGetPageAnnotEx, pdfGetFieldEx, pdfGetOCG,
//   pdfGetPageBBox) give 1 on success and 0 on failure.
// - Threads: an instance is used by one thread at a time; different instances may be used on
//   different threads at once.
// - Damaged files open as MuPDF repairs them or fail; no function crashes or hangs on bad input.
#pragma once

#include <cstddef>
#include <cstdint>

#define KW_PDF_API __attribute__((visibility("default")))

struct PDF;      // an instance
struct PdfPage;  // a page handle (pdfGetPageObject): the instance and a page number

struct PdfRect {
  double Left, Bottom, Right, Top;
};

// The 16-byte box record of pdfGetPageBBox.
struct PdfFloatRect {
  float Left, Bottom, Right, Top;
};

// An affine matrix as PDF writes it: x' = a x + c y + e, y' = b x + d y + f.
struct PdfMatrix {
  double a, b, c, d, e, f;
};

// Failure results. The four password results (0xBFFFFF4B to 0xBFFFFF4E) mean that a password is
// needed or the one given is not accepted; IsPdfPasswordResult tests for them.
enum : int {
  PDF_E_INVALID_ARGUMENT = -1,  // null instance or argument, page or index out of range
  PDF_E_NO_DOCUMENT = -2,       // no output document (pdfCreateNewPDF... not called)
  PDF_E_NO_IMPORT_FILE = -3,    // no import file open
  PDF_E_NO_OPEN_PAGE = -4,      // no page open for editing (pdfEditPage)
  PDF_E_FILE = -5,              // the file cannot be opened or read
  PDF_E_DAMAGED = -6,           // not a PDF, damaged beyond repair, or without pages
  PDF_E_OUT_OF_MEMORY = -7,
  PDF_E_ABORTED = -8,          // a callback asked to stop
  PDF_E_FAILED = -9,           // any other failure of the PDF library
  PDF_E_CONTENT = -10,         // a page's content cannot be read, or has errors and draws nothing
  PDF_E_SIGNED = -11,          // the change would break the document's signatures
  PDF_E_NOT_CONFORMING = -12,  // pdfCheckConformance: what stays breaks the level (the error log names it)
  PDF_E_ACCESS_DENIED = -13,   // the file's permissions do not grant the change (see kw::pdf::Change)
  PDF_E_OWNER_PASSWORD_REQUIRED = static_cast<int>(0xBFFFFF4C),  // password type 1 needs the owner's
  PDF_E_WRONG_PASSWORD = static_cast<int>(0xBFFFFF4D),           // the password given is not accepted
  PDF_E_PASSWORD_REQUIRED = static_cast<int>(0xBFFFFF4E),        // encrypted, and no password given
};

namespace kw {
inline bool IsPdfPasswordResult(int result) {
  return result >= static_cast<int>(0xBFFFFF4B) && result <= static_cast<int>(0xBFFFFF4E);
}
}  // namespace kw

// Password types of pdfOpenImportFile...
enum PdfPasswordType : int {
  ptOpen = 0,   // the user (open) password, or the owner password
  ptOwner = 1,  // only the owner password
};

// Page boundaries of pdfGetPageBBox; the crop box and the media box are read.
enum PdfPageBoundary : int {
  pbArtBox = 0,
  pbBleedBox = 1,
  pbCropBox = 2,
  pbTrimBox = 3,
  pbMediaBox = 4,
};

// Destination types and what PdfRect DestPos holds for each (coordinates the destination leaves
// open are 0): XYZ Left, Top; Fit nothing; FitH and FitBH Top; FitV and FitBV Left; FitR all four.
enum PdfDestType : int {
  dtXYZ = 0,
  dtFit = 1,
  dtFitH = 2,
  dtFitV = 3,
  dtFitR = 4,
  dtFitB = 5,
  dtFitBH = 6,
  dtFitBV = 7,
};

// One outline entry (pdfGetBookmark), in outline order: each entry is followed by its children.
struct PdfBookmark {
  int Parent;    // index of the enclosing entry, -1 at the top level
  int DestPage;  // page of the destination, 0 when it has none in this document
  int DestType;  // PdfDestType
  PdfRect DestPos;
  const char* Title;  // UTF-8, never null
  int TitleLen;       // bytes of Title
};

// Annotation types of PdfAnnotation. Link annotations are told apart by their action: a GoTo
// (or a plain destination) is a page link, a URI a web link, a Launch or GoToR a file link.
enum PdfAnnotType : int {
  atCaret = 0,
  atCircle = 1,
  atFileLink = 2,
  atFreeText = 3,
  atHighlight = 4,
  atInk = 5,
  atLine = 6,
  atPageLink = 7,
  atPolygon = 8,
  atPolyLine = 9,
  atPopUp = 10,
  atSquare = 11,
  atSquiggly = 12,
  atStamp = 13,
  atStrikeOut = 14,
  atText = 15,
  atUnderline = 16,
  atWebLink = 17,
  atWidget = 18,
  atOther = 19,  // any other subtype
};

// One annotation of the page open for editing (pdfGetPageAnnotEx).
struct PdfAnnotation {
  int Type;             // PdfAnnotType
  PdfRect Rect;         // normalised: Left <= Right, Bottom <= Top
  const char* Author;   // /T, null when absent
  const char* Content;  // /Contents, null when absent
  int DestPage;         // page links: the target page, 0 when it is not in this document
  int DestType;         // PdfDestType
  PdfRect DestPos;
  const char* Target;  // web links: the URI; file links: the file; otherwise null
};

// Document information entries (pdfGetInDocInfo keys, pdfGetDocInfoEx types).
enum PdfDocInfo : int {
  diAuthor = 0,
  diCreator = 1,
  diKeywords = 2,
  diProducer = 3,
  diSubject = 4,
  diTitle = 5,
  diCompany = 6,
  diPDFX_Ver = 7,
  diCustom = 8,  // any key not named here
  diPDFX_Conf = 9,
  diCreationDate = 10,
  diModDate = 11,
  diTrapped = 12,
};

// Form field types of PdfField.
enum PdfFieldType : int {
  ftButton = 0,
  ftCheckBox = 1,
  ftRadioBtn = 2,
  ftComboBox = 3,
  ftListBox = 4,
  ftText = 5,
  ftSignature = 6,
  ftUnknown = 7,
};

// One terminal form field of the output document (pdfGetFieldEx).
struct PdfField {
  uint32_t StructSize;  // set by the caller: sizeof(PdfField)
  int FieldType;        // PdfFieldType
  int Handle;           // identifies the field in later calls; never 0
  const char* Name;     // fully qualified name, UTF-8
};

// An optional content group (layer) of the output document (pdfGetOCG). Groups are numbered in
// the order of the document's /OCProperties /OCGs; a group's handle is its number.
enum PdfOCGFlags : uint32_t { ocfVisible = 0x20 };
struct PdfOCG {
  uint32_t StructSize;  // set by the caller: sizeof(PdfOCG)
  int Handle;
  uint32_t Flags;    // ocfVisible when the group is visible in the instance's current state
  const char* Name;  // UTF-8, never null
};

// Path painting codes of PdfParseInterface::ClosePath. The content walk reports S as
// fmStrokeNoClose, s fmStroke, f and F fmFill, f* fmFillEvOdd, B fmFillStrokeNoClose, B*
// fmFillStrokeEvOddNoClose, b fmFillStroke, b* fmFillStrokeEvOdd, n fmNoFill (also after a
// clipping path) and h fmClose (the subpath is closed; the path is kept and painted later).
enum PdfFillMode : int {
  fmFillNoClose = 0,
  fmStrokeNoClose = 1,
  fmFillStrokeNoClose = 2,
  fmFill = 3,
  fmStroke = 4,
  fmFillStroke = 5,
  fmFillEvOdd = 6,
  fmFillStrokeEvOdd = 7,
  fmFillEvOddNoClose = 8,
  fmFillStrokeEvOddNoClose = 9,
  fmNoFill = 10,
  fmClose = 11,
};

struct PdfOCObject;  // the optional content of a marked-content section; see pdfGetOCHandle

// The events of the content walk (pdfParseContent), in content order. Coordinates are those of the
// content stream; the current matrix follows from MulMatrix, SaveGState and RestoreGState, starting
// from the identity (PDF user space). Form XObjects are walked in place, between SaveGState and
// RestoreGState and after MulMatrix with the form's matrix. Text, images and shadings are not
// reported. Any member may be null. A callback that returns a negative value stops the walk.
struct PdfParseInterface {
  // v: the current point is the first control point; y: the end point is the second one.
  int (*BezierTo_v)(void* data, double x2, double y2, double x3, double y3);
  int (*BezierTo_y)(void* data, double x1, double y1, double x3, double y3);
  int (*BezierTo)(void* data, double x1, double y1, double x2, double y2, double x3, double y3);
  int (*ClosePath)(void* data, int fillMode);  // PdfFillMode
  int (*LineTo)(void* data, double x, double y);
  int (*MoveTo)(void* data, double x, double y);
  int (*MulMatrix)(void* data, const PdfMatrix* m);
  int (*Rectangle)(void* data, double x, double y, double w, double h);
  int (*RestoreGState)(void* data);
  int (*SaveGState)(void* data);
  // BDC with /OC (or a form XObject with /OC), and the EMC that ends it.
  int (*BeginMarkedContentOC)(void* data, const PdfOCObject* oc);
  int (*EndMarkedContentOC)(void* data);
};

// Instance
KW_PDF_API PDF* pdfNewPDF();             // null when out of memory
KW_PDF_API void pdfFreePDF(PDF* pdf);    // closes the documents; the instance stays usable
KW_PDF_API void pdfDeletePDF(PDF* pdf);  // closes the documents and frees the instance

// Output document and import file
// A new, empty output document in place of the current one; the path (may be null) is kept for
// writing it.
KW_PDF_API int pdfCreateNewPDFA(PDF* pdf, const char* outputPath);
KW_PDF_API int pdfCreateNewPDFW(PDF* pdf, const char16_t* outputPath);
KW_PDF_API int pdfSetImportFlags(PDF* pdf, uint32_t flags);                       // accepted; MuPDF imports everything
KW_PDF_API int pdfSetImportFlags2(PDF* pdf, uint32_t flags);                      // accepted; MuPDF imports everything
KW_PDF_API int pdfSetCMapDirW(PDF* pdf, const char16_t* folder, uint32_t flags);  // CMaps are built in
// 0 on success, else PDF_E_...; the password results when the password is missing or not accepted.
KW_PDF_API int pdfOpenImportFileA(PDF* pdf, const char* path, int passwordType, const char* password);
KW_PDF_API int pdfOpenImportFileW(PDF* pdf, const char16_t* path, int passwordType, const char* password);
KW_PDF_API int pdfCloseImportFile(PDF* pdf);
// Imports every page of the import file from page destPage on and gives the number of the last page
// written. Into a new, empty document at page 1 the import file itself becomes the output document,
// with its outline, layers and information; otherwise its pages are copied. Scales other than 1.0
// scale the imported pages: their boxes, their content and their annotations' rectangles. Scales
// that are not positive, and copying a document into itself, are refused.
KW_PDF_API int pdfImportPDFFile(PDF* pdf, int destPage, double scaleX, double scaleY);

// Pages of the output document
KW_PDF_API int pdfGetPageCount(PDF* pdf);
KW_PDF_API PdfPage* pdfGetPageObject(PDF* pdf, int page);  // null when there is no such page
KW_PDF_API int pdfEditPage(PDF* pdf, int page);            // 1, or PDF_E_...
KW_PDF_API int pdfEndPage(PDF* pdf);                       // 1, or PDF_E_NO_OPEN_PAGE
// Media box size of the page open for editing (or the last one open), 0 before any.
KW_PDF_API double pdfGetPageWidth(PDF* pdf);
KW_PDF_API double pdfGetPageHeight(PDF* pdf);
KW_PDF_API float pdfGetUserUnit(PDF* pdf);            // of the page open for editing; 1 when none
KW_PDF_API int pdfGetPageOrientation(PdfPage* page);  // /Rotate in degrees, a multiple of 90 in (-360, 360)
// pbMediaBox: the page's (inherited) /MediaBox, Letter when it has none. pbCropBox: its /CropBox cut
// to the media box (the visible page), 0 when it has none. Other boxes: 0.
KW_PDF_API int pdfGetPageBBox(PdfPage* page, int box, PdfFloatRect* rect);

// Outline, annotations, information and fields of the output document
KW_PDF_API int pdfGetBookmarkCount(PDF* pdf);
KW_PDF_API int pdfGetBookmark(PDF* pdf, int index, PdfBookmark* bookmark);
KW_PDF_API int pdfGetPageAnnotCount(PDF* pdf);  // of the page open for editing
KW_PDF_API int pdfGetPageAnnotEx(PDF* pdf, int index, PdfAnnotation* annotation);
// Entry `key` (diAuthor to diCompany) of the import file: its length in UTF-16 units,
// with *value set, or 0 with *value null when the entry is absent.
KW_PDF_API int pdfGetInDocInfo(PDF* pdf, int key, const char16_t** value);
KW_PDF_API int pdfGetDocInfoCount(PDF* pdf);
// Entry `index` of the output document's information: its type (PdfDocInfo), key and value
// (UTF-8; *unicode is always 0). Gives the value's length in bytes.
KW_PDF_API int pdfGetDocInfoEx(PDF* pdf, int index, int* type, const char** key, const char** value, int* unicode);
KW_PDF_API int pdfGetFieldCount(PDF* pdf);
KW_PDF_API int pdfGetFieldEx(PDF* pdf, int index, PdfField* field);

// Optional content (layers)
KW_PDF_API int pdfGetOCGCount(PDF* pdf);
KW_PDF_API int pdfGetOCG(PDF* pdf, int handle, PdfOCG* ocg);
// Configuration 0 is the document's default (/D), 1 and on its /Configs; each sets the visibility of
// every group. The instance starts in the default configuration.
KW_PDF_API int pdfGetLayerConfigCount(PDF* pdf);
KW_PDF_API int pdfLoadLayerConfig(PDF* pdf, int index);
KW_PDF_API int pdfSetOCGVisible(PDF* pdf, int handle, int visible);

// Content walk of the page open for editing; 1, or PDF_E_... (PDF_E_ABORTED when a callback stopped it).
KW_PDF_API int pdfParseContent(PDF* pdf, void* data, const PdfParseInterface* parser, uint32_t flags);
// The handle of the group a marked-content section belongs to (an optional content membership
// dictionary counts when it names exactly one group), or -1.
KW_PDF_API int pdfGetOCHandle(const PdfOCObject* oc);

// Draws page `page` of the output document over `pixels`, an image in Cairo's CAIRO_FORMAT_ARGB32
// layout (premultiplied, native-endian 32-bit pixels, `stride` bytes a row). `ctm` maps page space
// to pixels: page space is in points with the user unit applied, its origin at the top-left corner
// of the visible (cropped) page after /Rotate, y down. Page content, annotations and form fields are
// drawn; groups the instance holds hidden stay hidden; an image MuPDF cannot load is left out and
// one it cannot decode whole is drawn as far as it decodes. 1, or PDF_E_... (PDF_E_CONTENT for a
// page whose content cannot be read at all, or has errors and draws nothing, rather than a blank
// picture).
KW_PDF_API int pdfRenderPageToImage(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width,
                                    int height, int stride);
// As pdfRenderPageToImage, over an image of grey levels: one byte a pixel, 0 black to 255 white,
// without alpha (the page is drawn over what the pixels show).
KW_PDF_API int pdfRenderPageToGray(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width,
                                   int height, int stride);
// Whether pdfRenderPageToImage and pdfRenderPageToGray anti-alias edges (non-zero, the default) or gives every pixel
// the colour of what covers it (0: much less work, as a bi-level picture needs). 1, or PDF_E_....
KW_PDF_API int pdfSetAntialiasing(PDF* pdf, int antialias);

// ---- Writing ----
//
// The output document is changed in memory and written by pdfCloseFile. Drawing and annotation
// functions work on the page open for editing (pdfEditPage), in PDF user space; what is drawn is
// added above the page's content when the page is closed (pdfEndPage), inside a q/Q pair of its
// own so that the page's graphics state cannot leak into it. Between pdfCreateAnnotAP and
// pdfEndTemplate drawing goes into the appearance of an annotation instead, whose lower-left
// corner is the origin.
//
// Colours are 0x00BBGGRR (red in the low byte); PDF_NO_COLOR means none. Handles of graphics
// states, patterns, layers, fonts and annotations are 0 or more; failures give PDF_E_... .
// Numbers are written in the "C" form whatever the process's locale.

inline constexpr uint32_t PDF_NO_COLOR = 0xFFFFFFF1;

// The output file: written under a temporary name in its folder and renamed into place when
// complete, so that a failed write leaves what was there untouched and no temporary file behind.
// Closes the page open for editing, both documents and every handle. 1, or PDF_E_... (PDF_E_FILE
// when the file cannot be written, PDF_E_INVALID_ARGUMENT without an output path).
KW_PDF_API int pdfOpenOutputFileW(PDF* pdf, const char16_t* outputPath);  // sets the path
KW_PDF_API int pdfCloseFile(PDF* pdf);
// With `keep` set, pdfCloseFile writes a signed document that is the import file taken whole as
// that file's bytes with the changes appended (an incremental update), so that its signatures stay
// valid; what cannot be appended (a change of encryption, a file MuPDF had to repair) fails with
// PDF_E_SIGNED and writes nothing, never a rewrite. Other documents are written whole. 1, or
// PDF_E_INVALID_ARGUMENT.
KW_PDF_API int pdfSetKeepSignatures(PDF* pdf, int keep);
KW_PDF_API int pdfSetGStateFlags(PDF* pdf, uint32_t flags, int reset);  // accepted; nothing to set

// Extended graphics states: fill and stroke opacity 0..1 (below 0: not set).
struct PdfExtGState {
  double FillAlpha;
  double StrokeAlpha;
};
KW_PDF_API void pdfInitExtGState(PdfExtGState* state);  // both unset
KW_PDF_API int pdfCreateExtGState(PDF* pdf, const PdfExtGState* state);
KW_PDF_API int pdfSetExtGState(PDF* pdf, int handle);

// Graphics state and paths. Fill modes are PdfFillMode values: fmClose closes the subpath and keeps
// the path for the next painting call; every other mode paints the path built since the last one.
KW_PDF_API int pdfSaveGraphicState(PDF* pdf);
KW_PDF_API int pdfRestoreGraphicState(PDF* pdf);
// Turns the coordinate system by `angle` degrees (counter-clockwise) and moves its origin to
// (originX, originY) of the current one.
KW_PDF_API int pdfRotateCoords(PDF* pdf, double angle, double originX, double originY);
KW_PDF_API int pdfSetFillColor(PDF* pdf, uint32_t color);
KW_PDF_API int pdfSetStrokeColor(PDF* pdf, uint32_t color);
KW_PDF_API int pdfSetLineWidth(PDF* pdf, double width);
KW_PDF_API int pdfSetLineCapStyle(PDF* pdf, int style);   // 0 butt, 1 round, 2 projecting square
KW_PDF_API int pdfSetLineJoinStyle(PDF* pdf, int style);  // 0 miter, 1 round, 2 bevel
// A dash pattern as dash and gap lengths separated by blanks ("10 5"); empty or null for solid.
KW_PDF_API int pdfSetLineDashPattern(PDF* pdf, const char* pattern, double phase);
KW_PDF_API int pdfMoveTo(PDF* pdf, double x, double y);
KW_PDF_API int pdfLineTo(PDF* pdf, double x, double y);
// A curve from the current point with one control point (x1, y1) to (x3, y3).
KW_PDF_API int pdfBezier_1_3(PDF* pdf, double x1, double y1, double x3, double y3);
// A curve from the current point with the control points (x1, y1) and (x2, y2) to (x3, y3).
KW_PDF_API int pdfBezier_1_2_3(PDF* pdf, double x1, double y1, double x2, double y2, double x3, double y3);
KW_PDF_API int pdfClosePath(PDF* pdf, int fillMode);
KW_PDF_API int pdfRectangle(PDF* pdf, double left, double bottom, double width, double height, int fillMode);
KW_PDF_API int pdfEllipse(PDF* pdf, double left, double bottom, double width, double height, int fillMode);

// Hatch patterns: kind 0 horizontal, 1 vertical, 2 falling diagonal, 3 rising diagonal, 4 cross,
// 5 diagonal cross; lines of `lineWidth` every `distance` points in `lineColor` over `backColor`
// (PDF_NO_COLOR: transparent). pdfApplyPattern makes the pattern the fill of later paintings.
KW_PDF_API int pdfCreateStdPattern(PDF* pdf, int kind, double lineWidth, double distance, uint32_t lineColor,
                                   uint32_t backColor);
KW_PDF_API int pdfApplyPattern(PDF* pdf, int pattern, int colorMode, uint32_t color);

// Optional content groups: a new group of the output document, on or off in its default
// configuration; pdfBeginLayer and pdfEndLayer put what is drawn between them into the group.
KW_PDF_API int pdfCreateOCGW(PDF* pdf, const char16_t* name, int displayInUI, int visible, int intent);
KW_PDF_API int pdfBeginLayer(PDF* pdf, int handle);
KW_PDF_API int pdfEndLayer(PDF* pdf);

// An image of `width` x `height` pixels with 24 (B, G, R) or 32 (B, G, R, unused) bits per pixel,
// rows bottom-up and padded to 4 bytes as in a DIB, placed with its lower-left corner at (x, y)
// and scaled to scaleWidth x scaleHeight. `colorCount` is 0 (no colour table). `size` is the bytes
// `pixels` holds; rows beyond it are refused.
KW_PDF_API int pdfInsertRawImage(PDF* pdf, const void* pixels, size_t size, int bitsPerPixel, int colorCount, int width,
                                 int height, double x, double y, double scaleWidth, double scaleHeight);
// Draws page `page` (from 1) of the PDF file held in `data` over the page open for editing: the
// source page's user space scaled by scaleX x scaleY and moved by (x, y). Its content and
// resources are copied into the output document as a form. 1, or PDF_E_... (PDF_E_FAILED for data
// that is no PDF or lacks the page).
KW_PDF_API int pdfPlacePDFPage(PDF* pdf, const void* data, size_t size, int page, double x, double y, double scaleX,
                               double scaleY);
KW_PDF_API int pdfSetResolution(PDF* pdf, int dpi);            // accepted; images keep their pixels
KW_PDF_API int pdfSetCompressionFilter(PDF* pdf, int filter);  // accepted; images are compressed losslessly

// Fonts and text. pdfSetFontExW finds the face through fontconfig (weight in bits 20 to 29 of
// `style`, italic in bit 0), makes it the current font at `size` points and returns its handle.
// Characters the face lacks are drawn from a face fontconfig finds for them. Fonts are embedded
// as subsets holding the glyphs used. Text is UTF-16.
KW_PDF_API int pdfSetFontExW(PDF* pdf, const char16_t* face, int style, double size, int embed, int codePage);
// -1 when the font itself has a glyph for every character of the text (control characters aside),
// else the index of the first one it lacks.
KW_PDF_API int pdfTestGlyphsExW(PDF* pdf, int font, const char16_t* text, int length);
KW_PDF_API double pdfGetTextWidthExW(PDF* pdf, const char16_t* text, int length);  // current font and size
KW_PDF_API int pdfSetLeading(PDF* pdf, double leading);  // line distance of pdfWriteFTextW; 0: 1.2 x size
// 0: text positions are baselines; 1: they are the top of the line.
KW_PDF_API int pdfSetFontOrigin(PDF* pdf, int origin);
KW_PDF_API int pdfWriteTextW(PDF* pdf, double x, double y, const char16_t* text);
// The rectangle of pdfWriteFTextW: its top-left corner, width and height.
KW_PDF_API int pdfSetTextRect(PDF* pdf, double left, double top, double width, double height);
// Writes the text in the text rectangle from its top, breaking lines at blanks and line ends
// (alignment 0 left, 1 centre, 2 right); lines that do not fit below are cut off.
KW_PDF_API int pdfWriteFTextW(PDF* pdf, int align, const char16_t* text);

// Annotations of the page open for editing; each returns its handle. Point lists are pairs of
// 32-bit floats (x, y). The opacity (/CA) is the one set last with pdfSetOpacity (1 at first).
// Author, subject and contents may be null. Line end styles: 0 none, 1 butt, 2 circle, 3 closed
// arrow, 4 diamond, 5 open arrow, 6 square, 7 slash. An annotation shows the appearance drawn for it
// with pdfCreateAnnotAP; the layer draws none of its own.
KW_PDF_API int pdfSetOpacity(PDF* pdf, double value);
KW_PDF_API int pdfInkAnnotW(PDF* pdf, const float* points, int count, double lineWidth, uint32_t color, int colorSpace,
                            const char16_t* author, const char16_t* subject, const char16_t* contents);
KW_PDF_API int pdfPolyLineAnnotW(PDF* pdf, const float* points, int count, double lineWidth, int startStyle,
                                 int endStyle, uint32_t fillColor, uint32_t strokeColor, int colorSpace,
                                 const char16_t* author, const char16_t* subject, const char16_t* contents);
KW_PDF_API int pdfPolygonAnnotW(PDF* pdf, const float* points, int count, double lineWidth, uint32_t fillColor,
                                uint32_t strokeColor, int colorSpace, const char16_t* author, const char16_t* subject,
                                const char16_t* contents);
KW_PDF_API int pdfSquareAnnotW(PDF* pdf, double left, double bottom, double width, double height, double lineWidth,
                               uint32_t fillColor, uint32_t strokeColor, int colorSpace, const char16_t* author,
                               const char16_t* subject, const char16_t* contents);
KW_PDF_API int pdfCircleAnnotW(PDF* pdf, double left, double bottom, double width, double height, double lineWidth,
                               uint32_t fillColor, uint32_t strokeColor, int colorSpace, const char16_t* author,
                               const char16_t* subject, const char16_t* contents);
KW_PDF_API int pdfLineAnnotW(PDF* pdf, double x1, double y1, double x2, double y2, double lineWidth, int startStyle,
                             int endStyle, uint32_t fillColor, uint32_t strokeColor, int colorSpace,
                             const char16_t* author, const char16_t* subject, const char16_t* contents);
// A note: icon 0 is the comment icon.
KW_PDF_API int pdfTextAnnotW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* author,
                             const char16_t* text, int icon, int open);
// Free text in the current font and size (pdfSetFontExW before); alignment 0 left, 1 centre, 2 right.
KW_PDF_API int pdfFreeTextAnnotW(PDF* pdf, double left, double bottom, double width, double height,
                                 const char16_t* author, const char16_t* text, int align);
// A stamp; kind 14 is the user-defined stamp whose picture is drawn with pdfCreateAnnotAP.
KW_PDF_API int pdfStampAnnotW(PDF* pdf, int kind, double left, double bottom, double width, double height,
                              const char16_t* author, const char16_t* subject, const char16_t* contents);
KW_PDF_API int pdfWebLinkW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* url);
// A link that opens a file (a launch action).
KW_PDF_API int pdfFileLinkW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* file);

// Annotation flags (/F): 4 print, 128 locked.
KW_PDF_API int pdfSetAnnotFlagsEx(PDF* pdf, int handle, int flags);
// Date kind 0 creation, 1 modification; `time` in seconds since 1970 (UTC). isField must be 0.
KW_PDF_API int pdfSetAnnotOrFieldDate(PDF* pdf, int handle, int isField, int kind, int64_t time);
KW_PDF_API int pdfSetAnnotBorderWidth(PDF* pdf, int handle, double width);
// Colour kind 0 background, 1 border, 2 text.
KW_PDF_API int pdfSetAnnotColor(PDF* pdf, int handle, int kind, int colorSpace, uint32_t color);

// Parameters of a dimension line: a caption above it (CaptionPos 1: on top) and leader lines.
struct PdfLineAnnotParms {
  int StructSize;  // 32
  int Caption;     // 1: the contents are shown on the line
  int CaptionPos;  // 0 inline, 1 top
  double LeaderLineLen;
  double LeaderLineExtend;
};
// The caption's font and size are accepted; the appearance drawn for the line shows the caption.
KW_PDF_API int pdfSetLineAnnotParms(PDF* pdf, int handle, int font, double fontSize, const PdfLineAnnotParms* parms);

// Moves the annotation's rectangle to (left, bottom, right, top), for an appearance that paints more
// than the rectangle made from its points holds. 1, or PDF_E_... .
KW_PDF_API int pdfSetAnnotBBox(PDF* pdf, int handle, const PdfRect* rect);

// Drawing into the annotation's appearance, from its lower-left corner, until pdfEndTemplate.
KW_PDF_API int pdfCreateAnnotAP(PDF* pdf, int handle);
KW_PDF_API int pdfEndTemplate(PDF* pdf);

// ---- Pages between documents ----
//
// Pages copied from the import file carry their resources, annotations and boxes; resources that
// several pages of one import file share are copied once.

KW_PDF_API int pdfSetUseGlobalImpFiles(PDF* pdf, int use);  // accepted; every instance opens its own
KW_PDF_API int pdfGetInPageCount(PDF* pdf);                 // pages of the import file, or PDF_E_...
// Copies page `page` of the import file to the end of the output document; the number of the new
// page, or PDF_E_... (PDF_E_INVALID_ARGUMENT for a page the import file does not have). Scales
// other than 1.0 scale the page as pdfImportPDFFile does.
KW_PDF_API int pdfImportPageEx(PDF* pdf, int page, double scaleX, double scaleY);

// Page label formats: the numeric part of the labels of a range.
enum PdfPageLabelFormat : int {
  plfDecimal = 0,
  plfUpperRoman = 1,
  plfLowerRoman = 2,
  plfUpperAlpha = 3,
  plfLowerAlpha = 4,
  plfNone = 5,  // the prefix alone
};
// Starts a page label range at page `startPage` of the output document: its labels are `prefix`
// (may be null) followed by the number in `format`, counted from `firstNumber` (1 when below 1).
// A range already starting at that page is replaced. 1, or PDF_E_... .
KW_PDF_API int pdfAddPageLabelW(PDF* pdf, int startPage, int format, const char16_t* prefix, int firstNumber);

// Sets box pbMediaBox or pbCropBox of the page (left, bottom, right, top; written normalised).
// 1 on success, 0 on failure.
KW_PDF_API int pdfSetPageBBox(PdfPage* page, int box, const PdfFloatRect* rect);

// ---- Encryption ----
//
// Key lengths (methods): 0 RC4 40-bit, 1 and 2 RC4 128-bit, 3 AES 128-bit, 4 and 5 AES 256-bit.
// Restrictions are bits, each denying one permission: 0x1 printing, 0x2 changing the document,
// 0x4 copying text and graphics, 0x8 adding or changing annotations, 0x10 filling form fields,
// 0x20 extraction for accessibility, 0x40 assembling (inserting, rotating, deleting pages),
// 0x80 high-quality printing; 0 denies nothing.
enum PdfKeyLength : int {
  klRC4_40 = 0,
  klRC4_128 = 1,
  klRC4_128Ex = 2,
  klAES128 = 3,
  klAES256 = 4,
  klAES256R6 = 5,
};
enum PdfRestrictions : int {
  rsDenyPrint = 0x1,
  rsDenyModify = 0x2,
  rsDenyCopy = 0x4,
  rsDenyAnnotate = 0x8,
  rsDenyFillForms = 0x10,
  rsDenyAccessibility = 0x20,
  rsDenyAssemble = 0x40,
  rsDenyPrintHighRes = 0x80,
};
// The file pdfCloseFile writes is encrypted with these passwords (UTF-8, null as empty), method
// and restrictions. 1, or PDF_E_INVALID_ARGUMENT for an unknown key length or a password longer
// than 127 bytes.
KW_PDF_API int pdfSetEncryption(PDF* pdf, const char* openPassword, const char* ownerPassword, int keyLength,
                                int restrictions);
// Encrypts `file` in place (the file is replaced only when the encrypted one is complete). Uses and
// closes the instance's documents. 0 on success, else PDF_E_... .
KW_PDF_API int pdfEncryptPDFW(PDF* pdf, const char16_t* file, const char* openPassword, const char* ownerPassword,
                              int keyLength, int restrictions);

// ---- Signatures ----
//
// Certificates are PKCS#12 files (.pfx, .p12), old RC2/3DES ones included. The signature is a
// detached CMS (adbe.pkcs7.detached, SHA-256) over the whole written file but its own contents.
// Passwords are never kept beyond the call.

// 1: the page coordinates of pdfCreateSigField are top-down (y from the page's top edge); 0: PDF
// user space (the default).
KW_PDF_API int pdfSetPageCoords(PDF* pdf, int topDown);
// A visible signature field on the page open for editing: (posX, posY) is its corner nearest the
// origin of the page coordinates (the top-left corner when they are top-down), which are those of
// the visible box as the page is displayed (turned by its rotation). A field that does not fit is
// moved into the box, and shrunk to fit it keeping its proportions; its signature reads upright on
// a turned page. `parent` must be -1. Its handle, or PDF_E_... . The next pdfCloseAndSignFile...
// signs into it.
KW_PDF_API int pdfCreateSigField(PDF* pdf, const char16_t* name, int parent, double posX, double posY, double width,
                                 double height);
// Colour kinds of pdfSetFieldColor: 0 background, 1 border, 2 text. Colours 0x00BBGGRR or
// PDF_NO_COLOR; colour space 0 (RGB).
KW_PDF_API int pdfSetFieldColor(PDF* pdf, int field, int kind, int colorSpace, uint32_t color);
// Writes the output document like pdfCloseFile and signs it: into the field of pdfCreateSigField,
// or an invisible field "Signature1" on page 1 when there is none. Reason and location (may be
// null) go into the signature. A document that is already signed keeps its signatures
// (pdfSetKeepSignatures); any other is written whole, with the field, and signed in an update
// appended to that file. 1, or PDF_E_... (PDF_E_FILE when the certificate file cannot be read,
// PDF_E_WRONG_PASSWORD when it cannot be opened with the password, PDF_E_ACCESS_DENIED when
// the document's certification allows no changes); nothing is written on failure, and the instance's
// documents are closed in every case.
KW_PDF_API int pdfCloseAndSignFile(PDF* pdf, const char* certFile, const char* password, const char* reason,
                                   const char* location);
// The same with the file encrypted as pdfSetEncryption describes.
KW_PDF_API int pdfCloseAndSignFileEx(PDF* pdf, const char* openPassword, const char* ownerPassword, int keyLength,
                                     int restrictions, const char* certFile, const char* password, const char* reason,
                                     const char* location);

// ---- PDF/A ----
//
// pdfCheckConformance makes the output document conform to PDF/A, as far as this layer can:
// types 0 PDF/A-1b, 2 PDF/A-2b, 3 PDF/A-3b; type 1 normalises (removes JavaScript and embeds
// fonts, no PDF/A identification). It embeds a standard face for every simple font that is not
// embedded (the font's own for the standard fonts, Arial's metrics for others, in the font's weight
// and slant; the font keeps its encoding) and completes the descriptors of embedded fonts; keeps
// of the actions only those the level has (going to a place, a link or a thread, submitting a
// form, turning pages; PDF/A-1 widgets none), and no additional actions; removes XFA forms,
// embedded files (PDF/A-1 and 2), media annotations and the encryption of the written file; gives
// annotations an appearance and the print flag, keeps only their normal appearance, and draws
// into the page the annotations of types the level lacks (at PDF/A-1 polygons, polylines and
// carets, among others); keeps the document's PDF/A output intent when its profile suits the
// level, and calibrates the device colours the output intent does not cover with the profiles of
// pdfSetConformanceProfilesW (as DefaultRGB or DefaultCMYK); PDF/A-1 also loses its JPEG 2000
// compression (decoded without loss), transparency groups and layers that are all shown. It then
// identifies the file as PDF/A in its XMP metadata, mirroring the document information. What it
// changed and what it cannot remove are the error log's messages; when something stays that the
// level forbids (transparency or a hidden layer in PDF/A-1, a composite font without its program,
// an annotation without an appearance the level asks for, device colours without a profile) it
// gives PDF_E_NOT_CONFORMING and identifies nothing. `options` are accepted as given. Gives 1 when
// the document needs an RGB output intent (pdfAddOutputIntentW), 0 when it needs none (it has its
// own, or is normalised), or PDF_E_... .
KW_PDF_API int pdfCheckConformance(PDF* pdf, int type, uint32_t options);
// The RGB and the CMYK ICC profile files pdfCheckConformance calibrates device colours with (null:
// none). 1, or PDF_E_INVALID_ARGUMENT.
KW_PDF_API int pdfSetConformanceProfilesW(PDF* pdf, const char16_t* rgbFile, const char16_t* cmykFile);
// Adds the ICC profile `iccFile` as the document's PDF/A output intent. 1, or PDF_E_... (PDF_E_FILE
// when the profile cannot be read or is not an RGB, CMYK or grey profile).
KW_PDF_API int pdfAddOutputIntentW(PDF* pdf, const char16_t* iccFile);
struct PdfErrLogMessage {
  uint32_t StructSize;  // set by the caller: sizeof(PdfErrLogMessage)
  const char* Message;  // UTF-8
};
KW_PDF_API int pdfGetErrLogMessageCount(PDF* pdf);
KW_PDF_API int pdfGetErrLogMessage(PDF* pdf, int index, PdfErrLogMessage* message);  // 1, or 0
KW_PDF_API int pdfHaveOpenDoc(PDF* pdf);  // 1 when the instance has an output document
// Document information entry `key` (PdfDocInfo, diAuthor to diCompany) of the output document;
// null removes it.
KW_PDF_API int pdfSetDocInfoW(PDF* pdf, int key, const char16_t* value);

// ---- Image optimisation ----
//
// Compression kinds: 0 Flate, 1 JPEG, 2 and 3 CCITT (written as Group 4), others Flate. Colour and
// grey images are resampled down to their resolution when they are drawn at more than their
// smallest resolution; mono (1-bit) images likewise. Resolutions of 0 never resample. A resampled
// image keeps its colour space: a palette image keeps its palette (its indices taken by the
// nearest, Flate), JPEG is written for grey and RGB images only (others Flate), and only mono-bound
// images become 1-bit. Images that are not resampled, results no smaller than the data they would
// replace, images with a soft mask or a colour key mask, image masks, and images the layer cannot
// decode whole stay as they are.
enum PdfCompression : int { cfFlate = 0, cfJPEG = 1, cfCCITT3 = 2, cfCCITT4 = 3 };
struct PdfOptimizeParams {
  uint32_t StructSize;  // 52
  int MinMonoRes, MinGrayRes, MinColorRes;
  int ResMono, ResGray, ResColor;
  int CompressMono, CompressGray, CompressColor;
  int JPEGQuality;  // 1 to 100; others 75
  int Reserved;
  float Reserved2;
};
static_assert(sizeof(PdfOptimizeParams) == 52);
// Flags: ofGrayToMono turns grey images into mono ones. Other bits are accepted.
enum PdfOptimizeFlags : uint32_t { ofGrayToMono = 0x10000 };
// 1, or PDF_E_... .
KW_PDF_API int pdfOptimize(PDF* pdf, uint32_t flags, const PdfOptimizeParams* params);

// ---- Forms ----
KW_PDF_API int pdfGetInIsXFAForm(PDF* pdf);  // 1 when the output document's form has an XFA part
KW_PDF_API int pdfDeleteXFAForm(PDF* pdf);   // removes it; 1, or PDF_E_...
// Sets the value of text field `handle` (pdfGetFieldEx) and redraws its widgets. 1, or PDF_E_... .
KW_PDF_API int pdfSetTextFieldValueExA(PDF* pdf, int handle, const char* value);

// ---- Owning an instance, opening a file ----
//
// C++ callers hold an instance through kw::pdf::Handle and open files through kw::pdf::Open, the
// one open of this layer: a new instance, the file opened as its import file with a password and
// (unless told otherwise) every page imported into the output document.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/System/Result.h"

namespace kw {
class AtomicFileBatch;
}

namespace kw::pdf {

struct HandleDeleter {
  void operator()(PDF* pdf) const { pdfDeletePDF(pdf); }
};
// An instance, owned: its documents are closed and it is freed with the handle.
using Handle = std::unique_ptr<PDF, HandleDeleter>;

// The category of this layer's failure results: an error's value is the PDF_E_... result.
KW_PDF_API const std::error_category& ErrorCategory();
inline std::error_code MakeError(int result) { return {result, ErrorCategory()}; }
// The PDF_E_... result an error carries; PDF_E_FAILED for an error of another category.
inline int ResultOf(std::error_code error) {
  return error.category() == ErrorCategory() ? error.value() : PDF_E_FAILED;
}
// Whether the error says that a password is needed or the one given is not accepted.
inline bool IsPasswordError(std::error_code error) { return kw::IsPdfPasswordResult(ResultOf(error)); }

struct OpenOptions {
  std::string_view password;  // empty: none
  int passwordType = ptOpen;  // PdfPasswordType
  bool importPages = true;    // false: the output document stays empty
  std::string output;         // the file pdfCloseFile writes; empty: none yet

  OpenOptions& WithPassword(std::string_view text) {
    password = text;
    return *this;
  }
  OpenOptions& WithoutPages() {
    importPages = false;
    return *this;
  }
  OpenOptions& WritingTo(std::string path) {
    output = std::move(path);
    return *this;
  }
};

// A new instance with `path` (UTF-8) open as its import file. With importPages the file's pages
// are the output document (the file itself becomes it, outline, form, layers and information
// included); otherwise the output document is new and empty. Fails with the open's PDF_E_...
// result: the password results when a password is missing or not accepted.
KW_PDF_API Result<Handle> Open(const std::string& path, const OpenOptions& options = {});
// The changes an encrypted file's permissions govern. A file encrypted with permissions and opened
// without its owner password is changed as a reader that honours them changes it: a function that
// would make a change the output document's permissions do not grant fails with
// PDF_E_ACCESS_DENIED, and the instance then writes nothing (pdfCloseFile and CloseOutput fail with
// PDF_E_ACCESS_DENIED too).
enum class Change : unsigned {
  kContent = 1,      // the pages' content, boxes and images, layers, document information (bit 4)
  kAnnotations = 2,  // adding or changing annotations (bit 6)
  kFields = 4,       // new form fields, signature fields among them, and their looks (bits 4 and 6)
  kFormValues = 8,   // the values of existing form fields (bit 9, or bit 6)
  kPages = 16,       // inserting, removing or turning pages, page labels (bit 11; bit 4 at revision 2)
  // Pages copied into another document, or the file written with another encryption or none: the
  // copy would keep none of the protection, so every permission must be granted (accessibility
  // extraction aside, which PDF 2.0 grants always).
  kProtection = 32,
};
// Whether the import file grants the change; true when it is not encrypted, or was opened with its
// owner password, and when no import file is open.
KW_PDF_API bool Permits(PDF* pdf, Change change);
// Whether a change was refused for the output document's permissions since it was made or opened.
KW_PDF_API bool RefusedChange(PDF* pdf);

// Writes the output document as pdfCloseFile does, but closes only the output document: the
// import file stays open for the next output document (pdfCreateNewPDFA). 1, or PDF_E_... .
KW_PDF_API int CloseOutput(PDF* pdf);
// From now on the instance's outputs are written whole into `batch` (null: none) rather than
// committed one by one: they appear under their names when the caller commits the batch.
KW_PDF_API void WriteOutputsInto(PDF* pdf, AtomicFileBatch* batch);

// A new instance with a new, empty output document that pdfCloseFile writes to `output`.
KW_PDF_API Result<Handle> Create(const std::string& output);

}  // namespace kw::pdf
