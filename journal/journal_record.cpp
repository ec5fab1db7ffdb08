// Portable rules; no Windows header.
#include "journal/journal_record.h"

namespace setupaid {

namespace {

// The first layout ends in "01", the one with the folder in "02".
constexpr unsigned char kMagic[8] = {'s', 'a', 'j', 'o', 'u', 'r', '0', '1'};
constexpr unsigned char kFolderLayout = '2';

void Put32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
void Put64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t Get32(const unsigned char* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}
uint64_t Get64(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The CRC of each value of four bits: a table of 64 bytes instead of 1 KB,
// two steps a byte.
constexpr uint32_t kCrcNibbles[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};

}  // namespace

size_t JournalHeaderSize(const JournalHeader& header) {
  return header.hasFolder ? kJournalMostHeaderBytes : kJournalHeaderBytes;
}

void EncodeJournalHeader(const JournalHeader& header, unsigned char out[kJournalMostHeaderBytes]) {
  for (size_t i = 0; i < sizeof kMagic; ++i) out[i] = kMagic[i];
  if (header.hasFolder) out[7] = kFolderLayout;
  Put32(out + 8, header.attributes);
  Put32(out + 12, header.pathUnits);
  Put32(out + 16, header.securityBytes);
  Put64(out + 20, header.contentBytes);
  Put32(out + 28, 0);
  if (!header.hasFolder) return;
  Put32(out + 32, header.folderPathUnits);
  Put32(out + 36, 0);
  Put64(out + 40, header.folderVolume);
  for (size_t i = 0; i < sizeof header.folderId; ++i) out[48 + i] = header.folderId[i];
}

size_t JournalHeaderSizeOf(const unsigned char bytes[kJournalHeaderBytes]) {
  for (size_t i = 0; i + 1 < sizeof kMagic; ++i) {
    if (bytes[i] != kMagic[i]) return 0;
  }
  if (bytes[7] == kMagic[7]) return kJournalHeaderBytes;
  return bytes[7] == kFolderLayout ? kJournalMostHeaderBytes : 0;
}

bool DecodeJournalHeader(const unsigned char* bytes, uint64_t recordBytes, JournalHeader* header) {
  const size_t size = JournalHeaderSizeOf(bytes);
  if (size == 0) return false;
  JournalHeader read;
  read.attributes = Get32(bytes + 8);
  read.pathUnits = Get32(bytes + 12);
  read.securityBytes = Get32(bytes + 16);
  read.contentBytes = Get64(bytes + 20);
  if (Get32(bytes + 28) != 0) return false;
  if (size == kJournalMostHeaderBytes) {
    read.hasFolder = true;
    read.folderPathUnits = Get32(bytes + 32);
    if (Get32(bytes + 36) != 0) return false;
    read.folderVolume = Get64(bytes + 40);
    for (size_t i = 0; i < sizeof read.folderId; ++i) read.folderId[i] = bytes[48 + i];
    if (read.folderPathUnits == 0 || read.folderPathUnits > kJournalMostPathUnits) return false;
  }
  if (read.pathUnits == 0 || read.pathUnits > kJournalMostPathUnits) return false;
  if (read.securityBytes > kJournalMostSecurityBytes) return false;
  const uint64_t fixed = size + 2ull * read.pathUnits + 2ull * read.folderPathUnits +
                         read.securityBytes + kJournalTrailerBytes;
  if (recordBytes < fixed || recordBytes - fixed != read.contentBytes) return false;
  *header = read;
  return true;
}

uint32_t Crc32(uint32_t crc, const void* bytes, size_t count) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) {
    crc ^= at[i];
    crc = kCrcNibbles[crc & 0xF] ^ (crc >> 4);
    crc = kCrcNibbles[crc & 0xF] ^ (crc >> 4);
  }
  return ~crc;
}

void FormatRecordName(uint32_t sequence, bool written, char16_t out[kRecordNameUnits]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) out[i] = char16_t(kDigits[(sequence >> (4 * (7 - i))) & 0xF]);
  const char* extension = written ? ".rec" : ".tmp";
  for (int i = 0; i < 4; ++i) out[8 + i] = char16_t(extension[i]);
  out[12] = u'\0';
}

bool ParseRecordName(const char16_t* name, uint32_t* sequence, bool* written) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char16_t c = name[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  const char16_t* extension = name + 8;
  const bool rec = extension[0] == u'.' && extension[1] == u'r' && extension[2] == u'e' &&
                   extension[3] == u'c' && extension[4] == u'\0';
  const bool tmp = extension[0] == u'.' && extension[1] == u't' && extension[2] == u'm' &&
                   extension[3] == u'p' && extension[4] == u'\0';
  if (!rec && !tmp) return false;
  *sequence = value;
  *written = rec;
  return true;
}

}  // namespace setupaid
