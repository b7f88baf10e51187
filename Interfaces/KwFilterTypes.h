// Enumerations and records shared by the import filters, the save filters and the engine.
#pragma once

#include "Platform/Com/Types.h"

// Node and object types of the engine's document model.
enum KW_OBJECT_TYPE : LONG {
  KW_VAPI = 1000,
  KW_DOCUMENT = 1100,
  KW_CONTENTS = 1101,
  KW_CONTAINER = 1102,
  KW_TEXT_BLOCK = 1200,
  KW_META_BLOCK = 1201,
  KW_RASTER_BLOCK = 1202,
  KW_VECTOR_BLOCK = 1203,
  KW_VECTOR_BLOCK_3D = 1204,
  KW_TABLE_BLOCK = 1205,
  KW_VECTOR_BLOCKD = 1206,
  KW_ATTRIBUTE = 2000,
  KW_COLLECTION = 2001,
  KW_BLOCK_REFS = 3000,
  KW_DATA_OBJECT = 3001,
  KW_DESCRIPTOR = 3002,
  KW_FILTERS = 3003,
  KW_LAYERS = 3004,
  KW_PALETTE = 3005,
  KW_PEN_TABLE = 3006,
};

// The kind of a document: the "DocType" attribute its filter puts on the document node, which
// IKwDoc::GetDocumentInfo hands on.
enum KW_DOC_TYPE : LONG {
  KW_DOC_PDF = 0,
  KW_DOC_RASTER = 2,
  KW_DOC_VECTOR = 3,
  KW_DOC_3D = 4,
  KW_DOC_WORKSPACE = 5,
};

enum KW_STORAGE_TYPE : LONG {
  KW_STORAGE_NONE = 0,
  KW_STORAGE_STREAM = 1,
  KW_STORAGE_STRUCTURED = 2,
};

enum KW_STORAGE_SCHEME : LONG {
  KW_STORAGE_SCHEME_UNKNOWN = 0,
  KW_STORAGE_SCHEME_FILE = 1,
  KW_STORAGE_SCHEME_FTP = 2,
  KW_STORAGE_SCHEME_GOPHER = 3,
  KW_STORAGE_SCHEME_HTTP = 4,
};

enum KW_REGISTRY_KEY : LONG {
  KW_REGKEY_CURRENT_USER = 0,
  KW_REGKEY_DEFAULT_USER = 1,
  KW_REGKEY_LOCAL_MACHINE = 2,
};

// Row format of a scan line handed to a raster block.
enum KW_RASTER_TYPE : LONG {
  KW_RASTER_BW = 0,
  KW_RASTER_RGB = 1,
  KW_RASTER_RGBA = 2,
  KW_RASTER_INDEX_2 = 3,
  KW_RASTER_INDEX_4 = 4,
  KW_RASTER_INDEX_8 = 5,
  KW_RASTER_RLE_8 = 6,
  KW_RASTER_RLC_16 = 7,
  KW_RASTER_RLC_32 = 8,
  KW_RASTER_WB = 9,
};

enum KW_MATRIX_TYPE : LONG { KW_MATRIX_NORMAL = 0, KW_MATRIX_INVERSE = 1 };
enum KW_MATRIX_OPERATION : LONG { KW_POST_MULTIPLY = 0, KW_PRE_MULTIPLY = 1 };
enum KW_RECT_TYPE : LONG { KW_RECT_DEST = 0, KW_RECT_SOURCE = 1 };
enum KW_CUBE_TYPE : LONG { KW_CUBE_DEST = 0, KW_CUBE_SOURCE = 1 };
enum KW_POLY_FILL_MODE : LONG { KW_ALTERNATE = 0, KW_WINDING = 1 };

// Primitive kinds of a 3D block.
enum KW_VECTOR_3D : LONG {
  KW_POINTS = 0,
  KW_LINES = 1,
  KW_LINE_STRIP = 2,
  KW_LINE_LOOP = 3,
  KW_TRIANGLES = 4,
  KW_TRIANGLE_STRIP = 5,
  KW_TRIANGLE_FAN = 6,
  KW_QUADS = 7,
  KW_QUAD_STRIP = 8,
  KW_POLYLINE = 9,
  KW_POLYGON = 10,
  KW_POLY_POLYGON = 11,
};

struct RECTD {
  double left;
  double top;
  double right;
  double bottom;
};

struct CUBE {
  double minX;
  double maxX;
  double minY;
  double maxY;
  double minZ;
  double maxZ;
};
