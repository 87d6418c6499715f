// The queue-file format of the Sendrove mail-queue service: the enciphering
// of credential fields, the generated file names and the exclusive,
// owner-only file writes.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

// The pass phrase both sides of the format derive the field key from: the setting
// VARNOK2_MAIL_QUEUE_PASSPHRASE, or the queue service's own phrase when it is not set.
const char* queuePassPhrase();

// In place: empty stays empty; otherwise PKCS#7 padding to 16 bytes, then
// AES-128-CBC (zero IV, PKCS#7 again) under MD5(queuePassPhrase()), base64.
bool encipherQueueValue(StringBuffer& value);
// The reverse; a value that does not decode or decrypt becomes empty.
bool decipherQueueValue(StringBuffer& value);
// "e_YYYYMMDD_HHMMSS_" + 6 hex tick digits + 3 hex counter digits + 8 upper
// hex random digits + ".eml".
void makeQueueFileName(StringBuffer& out);
// Writes the file, mode 0600 from its first moment, by the file layer's
// rule (fileio/beside_file.h): on a failure nothing is left and a file that
// stood there stays as it was. exclusive: the name must not exist yet (a
// generated name); otherwise the file is replaced, a link at the name too,
// never written through.
bool writeQueueFile(const char* path, const DataBuffer& head, const DataBuffer& body,
                    bool exclusive, LogBase& log);

}  // namespace varnok
