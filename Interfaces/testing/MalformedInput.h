// Checks of a reader against damaged copies of a file that it loads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Interfaces/KwFilterContract.h"
#include "Platform/Com/ComPtr.h"

namespace kw::testing {

// Makes a new filter object of the reader under test.
using FilterMaker = std::function<ComPtr<IKwFilter>()>;

// Every shorter copy of `whole` (which loads) fails to open or to load with E_FAIL, without
// ending the raster block. With `endMarkOptional` (data ended by a mark that only repeats what
// the image size says) a copy may instead load the same image as the whole file. The copies are
// read under storageName (a reader that claims files by their name needs one).
void ExpectTruncationsFail(const FilterMaker& newFilter, const std::vector<BYTE>& whole, bool endMarkOptional = false,
                           const std::string& storageName = {});

// Copies of `original` with a few bytes changed (the same ones on every run) load completely
// (the block ended once, every row within the storage, every line given when
// `everyLineGiven`) or fail with E_FAIL; read under storageName.
void ExpectMutationsLoadOrFail(const FilterMaker& newFilter, const std::vector<BYTE>& original, int rounds,
                               bool everyLineGiven = true, const std::string& storageName = {});

// The same for a vector reader: each copy loads completely (its vector block ended, as the last
// call) or fails with E_FAIL.
void ExpectVectorMutationsLoadOrFail(const FilterMaker& newFilter, const std::vector<BYTE>& original, int rounds);

}  // namespace kw::testing
