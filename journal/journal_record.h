// The layout of one record of the rollback journal: the original of one file
// before an edit replaced it. Plain C++ over bytes; no Windows header.
//
// A record is a file of its own, in this order: the header, the file's path
// (UTF-16LE units, no zero), the final path of the file's folder when it was
// kept (UTF-16LE units, no zero), its security descriptor (self-relative,
// the DACL), its bytes, and the CRC-32 of everything before it (4 bytes,
// little endian). The header also holds the identity of that folder (its
// volume's serial number and its file ID), so that a restore writes only
// into the folder the original came from.
//
// Records of the first layout (a header of 32 bytes, no folder) are still
// read: a journal left by an older version is put back, with the checks its
// record allows.
#ifndef SETUPAID_JOURNAL_JOURNAL_RECORD_H
#define SETUPAID_JOURNAL_JOURNAL_RECORD_H

#include <cstddef>
#include <cstdint>

namespace setupaid {

// The first layout's header, and the most that the current one adds to it.
constexpr size_t kJournalHeaderBytes = 32;
constexpr size_t kJournalFolderHeaderBytes = 32;
constexpr size_t kJournalMostHeaderBytes = kJournalHeaderBytes + kJournalFolderHeaderBytes;
constexpr size_t kJournalTrailerBytes = 4;
// Bounds that no real path or descriptor reaches; a header past them is not ours.
constexpr uint32_t kJournalMostPathUnits = 32767;
constexpr uint32_t kJournalMostSecurityBytes = 64 * 1024;

struct JournalHeader {
  uint32_t attributes = 0;
  uint32_t pathUnits = 0;
  uint32_t securityBytes = 0;
  uint64_t contentBytes = 0;
  // The folder the file was kept from; hasFolder is false for a record of
  // the first layout, which has none of the three.
  bool hasFolder = false;
  uint32_t folderPathUnits = 0;
  uint64_t folderVolume = 0;
  unsigned char folderId[16] = {};
};

// The bytes of header's layout: kJournalMostHeaderBytes when it has a
// folder, else kJournalHeaderBytes.
size_t JournalHeaderSize(const JournalHeader& header);

// Writes header into out (JournalHeaderSize(header) bytes).
void EncodeJournalHeader(const JournalHeader& header, unsigned char out[kJournalMostHeaderBytes]);

// How many bytes the header of a record starting with the first
// kJournalHeaderBytes bytes has: kJournalHeaderBytes or
// kJournalMostHeaderBytes; 0 when they are no header of ours.
size_t JournalHeaderSizeOf(const unsigned char bytes[kJournalHeaderBytes]);

// Reads the header of a record of recordBytes bytes from its first
// JournalHeaderSizeOf(bytes) bytes. Returns false when the bytes are no
// header of ours or its lengths do not add up to recordBytes.
bool DecodeJournalHeader(const unsigned char* bytes, uint64_t recordBytes, JournalHeader* header);

// Continues the CRC-32 (IEEE, reflected) crc over count bytes; start with 0.
uint32_t Crc32(uint32_t crc, const void* bytes, size_t count);

// The name of record number sequence: eight hexadecimal digits and ".rec"
// (or ".tmp" while it is written), zero-terminated, in out.
constexpr size_t kRecordNameUnits = 13;
void FormatRecordName(uint32_t sequence, bool written, char16_t out[kRecordNameUnits]);

// Reads a record's name. Returns false for any other name; *written tells
// ".rec" from ".tmp".
bool ParseRecordName(const char16_t* name, uint32_t* sequence, bool* written);

}  // namespace setupaid

#endif  // SETUPAID_JOURNAL_JOURNAL_RECORD_H
