// Pages that the engine builds itself rather than a filter: raster pages from packed DIBs, a blank
// page of a given size, a named vector block on a page, and a picture placed to cover a page of a
// given size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Engine/Document.h"

namespace kw::engine {

// Makes `document` an empty document of that kind with its "Contents" node and no page.
HRESULT StartBuiltDocument(DocumentNode& document, LONG docType);

// Appends a page holding one raster block made from a copy of the packed DIB (BI_RGB, 1 to 32
// bits); the page's LpiX and LpiY are the DIB's resolution, 200 when it gives none. The first
// page's pixels stay in memory, as a one-page output needs no other; every later page's are kept
// in a temporary file until used, so a document of many pages holds about one in memory.
HRESULT AppendDibPage(DocumentNode& document, std::span<const std::uint8_t> dib);

// Appends an empty page of width x height units (at least one unit each way); a unitsPerInch
// other than 600 makes the document a raster one of that LpiX.
HRESULT AppendBlankPage(DocumentNode& document, double width, double height, double unitsPerInch);

// The page nodes of a built document, in order.
Node* BuiltPage(const DocumentNode& document, LONG index);

// Adds an empty 2D vector block (IKwVectorBlockD) named `name` at the end of the page.
HRESULT AddVectorBlock(Node& page, std::u16string_view name, IDispatch** block);

// The first vector block of the page that is no PDF page, or null.
IDispatch* FirstVectorBlock(const Node& page);

}  // namespace kw::engine
