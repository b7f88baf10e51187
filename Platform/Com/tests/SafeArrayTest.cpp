/*
 * Pins down how SAFEARRAYs behave, both through the SafeArray functions and through the
 * kw::SafeArray and kw::SafeArrayData wrappers: bounds, index checks, creation limits, element
 * ownership and typed access. The functions report trouble as an HRESULT or a null array, while
 * the wrapper's constructor throws. Ownership is read off the reference count of a Probe, which
 * moves by one whenever an element, a copy or a caller takes or drops a reference.
 */
#include <gtest/gtest.h>

#include "Platform/Com/tests/Probe.h"

namespace {

TEST(SafeArrayTest, KeepsBoundsAndChecksEveryIndex) {
  // Two dimensions: 3 rows from 1, 2 columns from -1; the first index varies fastest.
  const SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 0);
  // Dimensions count from 1, so 0 and 3 both miss a two-dimensional array.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 3, &upper), DISP_E_BADINDEX);
  EXPECT_EQ(array->rgsabound[0].cElements, 2u);  // stored right to left, as on Windows

  for (LONG column = -1; column <= 0; ++column) {
    for (LONG row = 1; row <= 3; ++row) {
      const LONG at[2] = {row, column};
      // Encodes the position in the value: (1, -1) gives 9 and (2, 0) gives 20, so a misplaced
      // element shows.
      const LONG value = row * 10 + column;
      ASSERT_EQ(SafeArrayPutElement(array, at, &value), S_OK);
    }
  }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 9);   // (1, -1)
  EXPECT_EQ(data[1], 19);  // (2, -1)
  // The offset is (row - 1) + 3 * (column + 1), so (1, 0) lands at 3.
  EXPECT_EQ(data[3], 10);  // (1, 0)
  // The lock taken by SafeArrayAccessData is still held; the refused destroy must leave the array
  // intact, as the calls below go on using it.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

  // Each pair steps just past one bound: row 0, row 4, column -2, column 1.
  const LONG outside[][2] = {{0, -1}, {4, -1}, {1, -2}, {1, 1}};
  for (const auto& at : outside) {
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, at, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(array, at, &value), DISP_E_BADINDEX);
  }
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayTest, RefusesWhatCannotBeDescribed) {
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
  // The upper bound would be 0x7FFFFFFF + 2 - 1 = 0x80000000, one more than a LONG holds.
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFFF, 2), nullptr);  // UBound beyond LONG
  const SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};      // 16 GiB of LONGs
  // The 2^32 elements would wrap to 0 in a 32-bit product and pass for an empty array.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 5, 0);
  ASSERT_NE(empty, nullptr);
  LONG upper = 0;
  // With no elements the upper bound is 5 + 0 - 1 = 4, below the lower one, and even index 5 is
  // out of range.
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, 4);
  const LONG at = 5;
  BYTE value = 0;
  EXPECT_EQ(SafeArrayGetElement(empty, &at, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &upper), E_INVALIDARG);
}

TEST(SafeArrayTest, CopiesStringsVariantsAndInterfacesDeeply) {
  auto probe = kw::MakeComObject<Probe>();
  kw::SafeArray strings(VT_BSTR, 2);
  kw::SafeArray variants(VT_VARIANT, 2);
  kw::SafeArray objects(VT_UNKNOWN, 2);
  const LONG first = 0, second = 1;

  kw::Bstr text("abc");
  // A BSTR or interface element is passed as the pointer itself, a VARIANT by address.
  ASSERT_EQ(SafeArrayPutElement(strings.Get(), &first, text.Get()), S_OK);
  kw::Variant number(LONG{42});
  ASSERT_EQ(SafeArrayPutElement(variants.Get(), &first, &number), S_OK);
  kw::Variant word("word");
  ASSERT_EQ(SafeArrayPutElement(variants.Get(), &second, &word), S_OK);
  ASSERT_EQ(SafeArrayPutElement(objects.Get(), &second, static_cast<IUnknown*>(probe.Get())), S_OK);
  EXPECT_EQ(RefCount(probe), 2u);

  // Each Get hands out a new copy or reference.
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strings.Get(), &first, &got), S_OK);
  EXPECT_NE(got, text.Get());
  EXPECT_EQ(kw::BstrToUtf8(got), "abc");
  SysFreeString(got);
  ASSERT_EQ(SafeArrayGetElement(strings.Get(), &second, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // an unset BSTR element is null
  kw::Variant value;
  ASSERT_EQ(SafeArrayGetElement(variants.Get(), &second, value.Out()), S_OK);
  EXPECT_EQ(kw::GetString(value), "word");
  IUnknown* object = nullptr;
  ASSERT_EQ(SafeArrayGetElement(objects.Get(), &second, &object), S_OK);
  // Held by probe, the array element and object.
  EXPECT_EQ(RefCount(probe), 3u);
  object->Release();

  // A copy owns its own elements.
  kw::SafeArray copy = objects;
  kw::SafeArray stringsCopy = strings;
  EXPECT_EQ(RefCount(probe), 3u);
  ASSERT_EQ(SafeArrayPutElement(objects.Get(), &second, nullptr), S_OK);  // releases the old
  // Only probe and the element in copy still hold it.
  EXPECT_EQ(RefCount(probe), 2u);
  objects = kw::SafeArray();
  ASSERT_EQ(SafeArrayGetElement(stringsCopy.Get(), &first, &got), S_OK);
  EXPECT_EQ(kw::BstrToUtf8(got), "abc");
  SysFreeString(got);
  copy = kw::SafeArray();
  EXPECT_EQ(RefCount(probe), 1u);

  // A variant holding an array copies the array.
  kw::Variant holder(std::move(variants));
  kw::Variant holderCopy(holder);
  EXPECT_NE(holderCopy.parray, holder.parray);
  EXPECT_EQ(SafeArrayGetElement(holderCopy.parray, &first, value.Out()), S_OK);
  EXPECT_EQ(kw::GetI4(value, 0), 42);
}

TEST(SafeArrayTest, WrapperGivesTypedAccess) {
  kw::SafeArray array(VT_I2, 4, 1);
  EXPECT_EQ(array.Vartype(), VT_I2);
  EXPECT_EQ(array.Count(), 4u);
  EXPECT_EQ(array.LowerBound(), 1);
  EXPECT_EQ(array.UpperBound(), 4);
  {
    kw::SafeArrayData<SHORT> items(array.Get());
    ASSERT_TRUE(items.Ok());
    ASSERT_EQ(items.size(), 4u);
    // The span counts from 0 whatever the lower bound, so items[3] = 9 is the element at index 4.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<SHORT>(i * 3);
    // items holds the access lock until its scope ends.
    EXPECT_EQ(SafeArrayDestroy(array.Get()), DISP_E_ARRAYISLOCKED);
  }
  const LONG last = 4;
  SHORT value = 0;
  EXPECT_EQ(SafeArrayGetElement(array.Get(), &last, &value), S_OK);
  EXPECT_EQ(value, 9);

  // Elements are 2 bytes wide, so viewing them as 4-byte LONGs is refused.
  kw::SafeArrayData<LONG> wrongSize(array.Get());
  EXPECT_FALSE(wrongSize.Ok());
  EXPECT_TRUE(kw::SafeArrayData<LONG>(nullptr).Items().empty());
  EXPECT_THROW(kw::SafeArray(VT_NULL, 1), std::bad_alloc);
}

}  // namespace
