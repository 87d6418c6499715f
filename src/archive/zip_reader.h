// Reading the directory of a ZIP archive image: the end records (with their
// Zip64 forms), then one opened entry per central header, with names decoded
// from their code page (or UTF-8 under flag bit 11, or the Unicode Path
// field) and the extra fields taken apart.
#pragma once

#include <cstdint>

#include "archive/zip_records.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class MemoryData;
class ZipSystem;
class ZipEntryMapped;

bool zipLocateCentralDirectory(MemoryData& image, zipfmt::EndRecordLocation& loc,
                               DataBuffer& comment, LogBase& log);

// Appends one opened entry per central header of the image (tagged with the
// image id); false when the directory cannot be walked, keeping the entries
// read so far.
bool zipOpenFromMemData(ZipSystem& zs, MemoryData& image, uint32_t imageId,
                        zipfmt::EndRecordLocation& loc, DataBuffer& comment, LogBase& log);

// Whether the archive can be appended to in place where its central
// directory starts: a central header stands at the recorded offset, the
// records fill the recorded size, and every entry's local header is where
// its record says with its bytes ending before the directory; or the
// archive is truly empty (its end records begin at the recorded offset).
// False, logged, otherwise: writing there would overwrite bytes the
// directory does not account for (an archive behind a prefix its offsets
// ignore, a forged offset or count).
bool zipCheckAppendPlace(MemoryData& image, const zipfmt::EndRecordLocation& loc, LogBase& log);

// Decodes one central header record (46 bytes, name, extra, comment) of
// `avail` bytes into the entry; false when the record does not fit.
bool zipDecodeCentralRecord(const unsigned char* p, uint32_t avail, int codePage,
                            ZipEntryMapped& entry, LogBase& log);

}  // namespace varnok
