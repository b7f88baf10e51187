/*
 * Turns the code lists, kept as text, into tables where a decoder peeks a fixed number of bits,
 * looks up one entry and skips only the bits that entry names. A code shorter than the index fills
 * every index that begins with it, so one lookup settles a code of whatever length. BuildTable
 * serves both colours and adds the shared make-up codes to each. The run-length tables are checked
 * and all tables are built at compile time, so the accessors only return references to constant
 * data.
 */
#include "Filters/Raster/Ccitt/CcittCodes.h"

#include <string_view>

namespace kw::ccitt {

namespace {

struct Code {
  // Below 64 the entry ends a run; from 64 up the readers add it and read another code of the same
  // colour. 200 white pixels are 192 (010111) followed by 8 (10011).
  std::int16_t run;
  std::string_view bits;  // the code as written in the standard
};

// clang-format off
// Terminating codes 0-63, then make-up codes 64-1728.
constexpr Code kWhite[] = {
    {0, "00110101"},    {1, "000111"},      {2, "0111"},        {3, "1000"},
    {4, "1011"},        {5, "1100"},        {6, "1110"},        {7, "1111"},
    {8, "10011"},       {9, "10100"},       {10, "00111"},      {11, "01000"},
    {12, "001000"},     {13, "000011"},     {14, "110100"},     {15, "110101"},
    {16, "101010"},     {17, "101011"},     {18, "0100111"},    {19, "0001100"},
    {20, "0001000"},    {21, "0010111"},    {22, "0000011"},    {23, "0000100"},
    {24, "0101000"},    {25, "0101011"},    {26, "0010011"},    {27, "0100100"},
    {28, "0011000"},    {29, "00000010"},   {30, "00000011"},   {31, "00011010"},
    {32, "00011011"},   {33, "00010010"},   {34, "00010011"},   {35, "00010100"},
    {36, "00010101"},   {37, "00010110"},   {38, "00010111"},   {39, "00101000"},
    {40, "00101001"},   {41, "00101010"},   {42, "00101011"},   {43, "00101100"},
    {44, "00101101"},   {45, "00000100"},   {46, "00000101"},   {47, "00001010"},
    {48, "00001011"},   {49, "01010010"},   {50, "01010011"},   {51, "01010100"},
    {52, "01010101"},   {53, "00100100"},   {54, "00100101"},   {55, "01011000"},
    {56, "01011001"},   {57, "01011010"},   {58, "01011011"},   {59, "01001010"},
    {60, "01001011"},   {61, "00110010"},   {62, "00110011"},   {63, "00110100"},
    {64, "11011"},      {128, "10010"},     {192, "010111"},    {256, "0110111"},
    {320, "00110110"},  {384, "00110111"},  {448, "01100100"},  {512, "01100101"},
    {576, "01101000"},  {640, "01100111"},  {704, "011001100"}, {768, "011001101"},
    {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

// The 13-bit codes here set kBlackCodeBits; the white index needs only 12 bits, and needs those
// for the extended make-up codes, as the white list itself stops at 9.
constexpr Code kBlack[] = {
    {0, "0000110111"},     {1, "010"},            {2, "11"},             {3, "10"},
    {4, "011"},            {5, "0011"},           {6, "0010"},           {7, "00011"},
    {8, "000101"},         {9, "000100"},         {10, "0000100"},       {11, "0000101"},
    {12, "0000111"},       {13, "00000100"},      {14, "00000111"},      {15, "000011000"},
    {16, "0000010111"},    {17, "0000011000"},    {18, "0000001000"},    {19, "00001100111"},
    {20, "00001101000"},   {21, "00001101100"},   {22, "00000110111"},   {23, "00000101000"},
    {24, "00000010111"},   {25, "00000011000"},   {26, "000011001010"},  {27, "000011001011"},
    {28, "000011001100"},  {29, "000011001101"},  {30, "000001101000"},  {31, "000001101001"},
    {32, "000001101010"},  {33, "000001101011"},  {34, "000011010010"},  {35, "000011010011"},
    {36, "000011010100"},  {37, "000011010101"},  {38, "000011010110"},  {39, "000011010111"},
    {40, "000001101100"},  {41, "000001101101"},  {42, "000011011010"},  {43, "000011011011"},
    {44, "000001010100"},  {45, "000001010101"},  {46, "000001010110"},  {47, "000001010111"},
    {48, "000001100100"},  {49, "000001100101"},  {50, "000001010010"},  {51, "000001010011"},
    {52, "000000100100"},  {53, "000000110111"},  {54, "000000111000"},  {55, "000000100111"},
    {56, "000000101000"},  {57, "000001011000"},  {58, "000001011001"},  {59, "000000101011"},
    {60, "000000101100"},  {61, "000001011010"},  {62, "000001100110"},  {63, "000001100111"},
    {64, "0000001111"},    {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"},
    {768, "0000001001100"}, {832, "0000001001101"}, {896, "0000001110010"},
    {960, "0000001110011"}, {1024, "0000001110100"}, {1088, "0000001110101"},
    {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"},
    {1536, "0000001011010"}, {1600, "0000001011011"}, {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes 1792-2560, the same for both colours.
constexpr Code kExtendedMakeUp[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};
// clang-format on

constexpr unsigned Value(std::string_view bits) {
  // Leading zeros vanish in the number: 0011 and 00011 both give 3, so callers keep the length
  // beside it.
  unsigned value = 0;
  for (char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
  return value;
}

// The table of one colour. Sets `valid` to false when two codes overlap or an index outside
// the EOL prefix starts no code, so that a mistyped code cannot compile.
template <int IndexBits, std::size_t N>
constexpr std::array<RunCode, std::size_t{1} << IndexBits> BuildTable(const Code (&codes)[N], bool& valid) {
  // Zeroed entries have bits 0, which marks an index no code has claimed yet.
  std::array<RunCode, std::size_t{1} << IndexBits> table{};
  valid = true;
  auto add = [&](const Code& code) {
    const int length = static_cast<int>(code.bits.size());
    // The code moves to the top of the index and the free low bits count through all values: white
    // 0111 with 12 index bits starts at 7 << 8 = 1792 and fills 256 entries, up to 2047. A code
    // longer than IndexBits would give a negative shift, which constant evaluation rejects.
    const unsigned first = Value(code.bits) << (IndexBits - length);
    const unsigned count = 1u << (IndexBits - length);
    for (unsigned i = first; i < first + count; ++i) {
      // An entry already claimed means one code is a prefix or a duplicate of another, so the same
      // bits would decode two ways.
      if (table[i].bits != 0) valid = false;
      table[i] = {code.run, static_cast<std::uint8_t>(length)};
    }
  };
  for (const Code& code : codes) add(code);
  for (const Code& code : kExtendedMakeUp) add(code);
  // This is 16 with 12 index bits and 32 with 13; the lowest code, 00000001000, lands exactly on
  // it.
  constexpr unsigned kEolPrefixEnd = 1u << (IndexBits - 8);  // indexes below start with 8 zeros
  for (unsigned i = 0; i < table.size(); ++i) {
    // Fails both ways: an empty entry from the limit up is a gap, a filled one below it is a code
    // that collides with the EOL prefix.
    if ((table[i].bits == 0) != (i < kEolPrefixEnd)) valid = false;
  }
  return table;
}

constexpr bool TablesValid() {
  bool white = false;
  bool black = false;
  BuildTable<kWhiteCodeBits>(kWhite, white);
  BuildTable<kBlackCodeBits>(kBlack, black);
  // 91 is 64 terminating codes plus 27 make-up codes, 64 to 1728 in steps of 64.
  return white && black && std::size(kWhite) == 91 && std::size(kBlack) == 91;
}
static_assert(TablesValid(), "the T.4 code tables overlap or leave a gap");

constexpr std::array<ModeEntry, std::size_t{1} << kModeCodeBits> BuildModeTable() {
  struct Mode {
    ModeCode mode;
    std::string_view bits;
  };
  constexpr Mode kModes[] = {
      {ModeCode::kVertical0, "1"},       {ModeCode::kVerticalR1, "011"},     {ModeCode::kVerticalL1, "010"},
      {ModeCode::kHorizontal, "001"},    {ModeCode::kPass, "0001"},          {ModeCode::kVerticalR2, "000011"},
      {ModeCode::kVerticalL2, "000010"}, {ModeCode::kVerticalR3, "0000011"}, {ModeCode::kVerticalL3, "0000010"},
      {ModeCode::kEndOfBlock, "000000"},
  };
  std::array<ModeEntry, std::size_t{1} << kModeCodeBits> table{};
  // Pass, 0001, fills indexes 8 to 15. The spans of the modes add up to 128, so every index has a
  // mode and a nonzero length, and each lookup lets the decoder move on.
  for (const Mode& m : kModes) {
    const int length = static_cast<int>(m.bits.size());
    const unsigned first = Value(m.bits) << (kModeCodeBits - length);
    for (unsigned i = first; i < first + (1u << (kModeCodeBits - length)); ++i) {
      table[i] = {m.mode, static_cast<std::uint8_t>(length)};
    }
  }
  return table;
}

constexpr auto kModeTable = BuildModeTable();

}  // namespace

const WhiteCodeTable& WhiteCodes() {
  static constexpr WhiteCodeTable table = [] {
    // The flag is needed only as an argument; TablesValid has checked the same codes already.
    bool valid = false;
    return BuildTable<kWhiteCodeBits>(kWhite, valid);
  }();
  return table;
}

const BlackCodeTable& BlackCodes() {
  static constexpr BlackCodeTable table = [] {
    // With 13 index bits the longest codes fill one entry each: 0000001101100, run 512, sits at
    // index 108 alone.
    bool valid = false;
    return BuildTable<kBlackCodeBits>(kBlack, valid);
  }();
  return table;
}

const std::array<ModeEntry, std::size_t{1} << kModeCodeBits>& ModeCodes() { return kModeTable; }

}  // namespace kw::ccitt
