// Compound files made and read by other tools, for tests: libgsf's `gsf createole` makes them
// from a tree, python's olefile lists what a file holds.
#pragma once

#include <string>

#include "Platform/Storage/CompoundFile.h"

namespace kw::test {

// Why the tools cannot be used here, or empty when they can.
std::string MissingCompoundFileTools();

// Writes the tree as a compound file at `path` with `gsf createole` (storages become folders and
// streams files first, so element names must be valid file names). Throws when the tool fails.
void MakeCompoundFileWithGsf(const std::string& path, const storage::StorageNode& root);

// Every element of the file as olefile reads it, one line each, sorted: "D path" for a storage,
// "F path hex-bytes" for a stream; paths joined with '/'. Empty when olefile cannot read it.
std::string OlefileListing(const std::string& path);

// The same listing for a tree.
std::string TreeListing(const storage::StorageNode& root);

}  // namespace kw::test
