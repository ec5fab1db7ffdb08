// Builds a 32x32 16-colour .ico file from a text grid of pixels.
// usage: icon_gen GRID.txt OUT.ico
// The grid holds 32 lines of 32 characters, one per pixel: a letter for each
// colour of the standard Windows 16-colour palette, '.' for transparent (see
// icons/README.md). Lines starting with ';' are comments.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;
constexpr char kTransparent = '.';
// Letter of each palette index, in palette order.
constexpr char kLetters[] = "krgonptsdRGYBMCW";
// The standard 16-colour palette as red, green, blue.
constexpr std::uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};
constexpr std::uint32_t kColourBytes = kSize * kSize / 2;  // 4 bits a pixel
constexpr std::uint32_t kMaskBytes = kSize * kSize / 8;    // 1 bit a pixel
constexpr std::uint32_t kImageBytes = 40 + 16 * 4 + kColourBytes + kMaskBytes;

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// Pixel rows, top row first; each entry a palette index or -1 (transparent).
bool ReadGrid(const char* path, std::vector<std::vector<int>>& rows) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << path << ": cannot open\n";
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') continue;
    if (line.size() != kSize) {
      std::cerr << path << ":" << lineNo << ": a row needs " << kSize << " pixels\n";
      return false;
    }
    std::vector<int> row;
    for (char c : line) {
      if (c == kTransparent) {
        row.push_back(-1);
        continue;
      }
      const std::string letters(kLetters);
      const auto index = letters.find(c);
      if (index == std::string::npos) {
        std::cerr << path << ":" << lineNo << ": unknown colour '" << c << "'\n";
        return false;
      }
      row.push_back(static_cast<int>(index));
    }
    rows.push_back(row);
  }
  if (rows.size() != kSize) {
    std::cerr << path << ": the grid needs " << kSize << " rows\n";
    return false;
  }
  return true;
}

// The icon image: header, palette, colour image, mask, rows bottom first.
std::vector<std::uint8_t> IconImage(const std::vector<std::vector<int>>& rows) {
  std::vector<std::uint8_t> out;
  Put32(out, 40);         // header size
  Put32(out, kSize);      // width
  Put32(out, kSize * 2);  // height of colour image and mask together
  Put16(out, 1);          // planes
  Put16(out, 4);          // bits a pixel
  Put32(out, 0);          // no compression
  Put32(out, kColourBytes + kMaskBytes);
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution, colours used, important
  for (const auto& rgb : kPalette) {
    out.push_back(rgb[2]);
    out.push_back(rgb[1]);
    out.push_back(rgb[0]);
    out.push_back(0);
  }
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; x += 2) {
      // Black under transparent pixels, so that the mask alone decides.
      const int left = rows[y][x] < 0 ? 0 : rows[y][x];
      const int right = rows[y][x + 1] < 0 ? 0 : rows[y][x + 1];
      out.push_back(static_cast<std::uint8_t>(left << 4 | right));
    }
  }
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; x += 8) {
      std::uint8_t bits = 0;
      for (int b = 0; b < 8; ++b) {
        if (rows[y][x + b] < 0) bits |= 0x80 >> b;
      }
      out.push_back(bits);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: icon_gen GRID.txt OUT.ico\n";
    return 2;
  }
  std::vector<std::vector<int>> rows;
  if (!ReadGrid(argv[1], rows)) return 1;
  const std::vector<std::uint8_t> image = IconImage(rows);
  if (image.size() != kImageBytes) return 1;

  std::vector<std::uint8_t> file;
  Put16(file, 0);  // reserved
  Put16(file, 1);  // icon
  Put16(file, 1);  // one image
  file.push_back(kSize);
  file.push_back(kSize);
  file.push_back(16);  // colours
  file.push_back(0);
  Put16(file, 1);  // planes
  Put16(file, 4);  // bits a pixel
  Put32(file, kImageBytes);
  Put32(file, 6 + 16);  // offset of the image
  file.insert(file.end(), image.begin(), image.end());

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
