// ClsSFtp: remote handles, reads and writes, attributes and management of
// remote files and directories.

#include <cstdlib>
#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "sftp/cls_sftp.h"
#include "sftp/cls_sftp_dir.h"
#include "sftp/local_files.h"
#include "text/cls_date_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Case-insensitive search for a substring. The bound i + n <= size keeps the comparison inside the
// text, and a word longer than the text is not found.
bool hasWord(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, word, n) == 0) return true;
  return false;
}

// "appendData" as a whole word: not part of "appendDataAtomic".
bool hasWholeWord(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, word, n) != 0) continue;
    // A match counts only if no letter or digit touches it. In "appendDataAtomic" the character
    // after "appendData" is 'A', so the search goes on.
    const bool before = i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]));
    const bool after = i + n < text.size() && std::isalnum(static_cast<unsigned char>(text[i + n]));
    if (!before && !after) return true;
  }
  return false;
}

// Selects the time that timeDt reads and setTime writes; the getter and setter macros below pass
// it on.
enum { kTimeModify, kTimeAccess, kTimeCreate };

}  // namespace

// ---------------------------------------------------------------- method frame

// The frame of every file method: lock, context, ready check.
#define SFTP_METHOD(name, failValue) \
  CritSecExitor lock(this);          \
  LogContextExitor ctx(this, name);  \
  m_log.clearLastJsonData();         \
  SocketParams sp(nullptr);          \
  if (!readyCheck()) return failedValue(failValue);

// ---------------------------------------------------------------- opening

bool ClsSFtp::openInner(SocketParams& sp, const std::string& wirePath, uint32_t access,
                        uint32_t disposition, const SFtpFileAttr* attrs, std::string& hexOut,
                        uint32_t& statusCode) {
  // Both outputs are reset first, so a failure before a status reply leaves an empty handle and
  // code 0.
  hexOut.clear();
  statusCode = 0;
  SshWriter body;
  body.raw(wirePath);
  // From version 5 on, access and disposition are separate fields; older versions take one word of
  // flags. The caller must therefore pass values from the set that fits m_version.
  if (m_version >= 5) body.u32(access).u32(disposition);
  else body.u32(access | disposition);
  // The attribute block is part of the request even when the caller has nothing to set, so a
  // default record is written then.
  SFtpFileAttr none;
  (attrs ? *attrs : none).write(body, int(m_version));
  std::string reply;
  uint8_t type = 0;
  if (!request(sp, kFxpOpen, body.b, reply, type)) return false;
  // A status reply to OPEN means that no handle was given; its code goes back to the caller.
  if (type == kFxpStatus) {
    std::string msg;
    replyStatus(reply, statusCode, msg);
    logStatus("FXP_OPEN", reply);
    return false;
  }
  if (type != kFxpHandle) {
    m_log.logError("Unexpected response to FXP_OPEN");
    m_log.logData("fxpMsgType", fxpMessageName(type));
    return false;
  }
  // The payload starts after 9 bytes: 4 of length, 1 of type and 4 of request id.
  SshReader r(reply.data() + 9, reply.size() - 9);
  std::string_view h = r.str();
  // The protocol limits a handle to 256 bytes; an empty one could not be told from "no handle" in
  // the hex form.
  if (!r.ok() || h.empty() || h.size() > 256) {
    m_log.logError("Invalid handle in FXP_HANDLE reply.");
    return false;
  }
  // The hex text is both what the caller gets and the key of the handle's record. closeHandleInner
  // erases the record under the same text.
  hexOut = handleHex(h);
  m_session.handles()[hexOut] = SftpLastRead();
  return true;
}

bool ClsSFtp::OpenFile(XString& remotePath, XString& access, XString& createDisposition, XString& outHandle) {
  outHandle.clear();
  SFTP_METHOD("OpenFile", false);
  const std::string acc = access.getUtf8(), disp = createDisposition.getUtf8();
  m_log.logData("remotePath", remotePath.getUtf8());
  m_log.logData("access", acc.c_str());
  m_log.logData("createDisposition", disp.c_str());
  const bool v5 = m_version >= 5;
  // a is the access and d the disposition. For writeOnly with createNew, version 3 gets 2 and
  // 0x28, which openInner joins to 0x2A; version 5 gets 258 and 0 as two fields.
  uint32_t a = 0, d = 0;
  // An access text with neither readOnly nor writeOnly is treated as read and write.
  if (hasWord(acc, "readOnly")) a = v5 ? 129 : 1;
  else if (hasWord(acc, "writeOnly")) a = v5 ? 258 : 2;
  else a = v5 ? 387 : 3;
  // The words are tried in this order and the first hit wins; a text with none of them leaves d at
  // 0.
  if (hasWord(disp, "createNew")) d = v5 ? 0 : 0x28;
  else if (hasWord(disp, "createTruncate")) d = v5 ? 1 : 0x18;
  else if (hasWord(disp, "openExisting")) d = v5 ? 2 : 0;
  else if (hasWord(disp, "openOrCreate")) d = v5 ? 3 : 0x08;
  else if (hasWord(disp, "truncateExisting")) d = v5 ? 4 : 0x10;
  // Added to the disposition, not put in its place: openOrCreate with appendData gives 0x0B on
  // version 5 and 0x0E on version 3. The whole-word test keeps appendDataAtomic, which has its own
  // bit below, from setting this one too.
  if (hasWholeWord(disp, "appendData")) d |= v5 ? 0x8 : 0x6;
  // These options have no counterpart in the older flag word, so below version 5 they are ignored
  // without an error. Several may be combined: openOrCreate with blockWrite gives 0x83.
  if (v5) {
    static const struct {
      const char* word;
      uint32_t bit;
    } flags[] = {{"appendDataAtomic", 0x10}, {"textMode", 0x20},        {"blockRead", 0x40},
                 {"blockWrite", 0x80},       {"blockDelete", 0x100},    {"blockAdvisory", 0x200},
                 {"noFollow", 0x400},        {"deleteOnClose", 0x800},  {"accessAuditAlarmInfo", 0x1000},
                 {"accessBackup", 0x2000},   {"backupStream", 0x4000}, {"overrideOwner", 0x8000}};
    for (const auto& f : flags)
      if (hasWord(disp, f.word)) d |= f.bit;
  }
  std::string hex;
  uint32_t code = 0;
  const bool ok = openInner(sp, pathBytes(remotePath), a, d, nullptr, hex, code);
  // outHandle was cleared before the frame, so it stays empty on each failing path.
  if (ok) {
    outHandle.setFromUtf8(hex.c_str());
    m_log.logData("handle", hex.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

// Shared close step; the caller must already hold the lock and have passed the ready check. hex
// has to be in the same letter case as the table key, since erase compares exactly.
bool ClsSFtp::closeHandleInner(SocketParams& sp, const std::string& hex, bool quiet) {
  std::string bytes;
  XString h;
  h.setFromUtf8(hex.c_str());
  if (hex.empty() || !handleBytes(h, bytes)) {
    m_log.logError("handle is empty.");
    return false;
  }
  if (!quiet) m_log.logData("handle", hex.c_str());
  // The record goes before the server is asked, so the handle is gone locally however the close
  // turns out.
  m_session.handles().erase(hex);
  SshWriter body;
  body.str(bytes);
  std::string reply;
  uint8_t type = 0;
  // After a read that timed out the server is not answering: the CLOSE goes
  // out without a second wait (a late reply is skipped by its id).
  if (m_readTimedOut) {
    // The id is not needed further, because nobody waits for this reply.
    uint32_t id = 0;
    // The return value stays false even when the packet goes out, since the server has not
    // confirmed the close.
    sendPacket(sp, kFxpClose, body.b, id);
    m_log.logError("FXP_CLOSE sent without waiting: the previous read timed out.");
    return false;
  }
  // With no reply to the CLOSE the connection is given up, so other open handles cannot be used
  // over it any more.
  if (!request(sp, kFxpClose, body.b, reply, type)) {
    m_log.logError("Failed to receive response to FXP_CLOSE, disconnecting...");
    dropConnection();
    return false;
  }
  // CLOSE is answered by a status and nothing else; another type counts as a failure but leaves
  // the connection up.
  if (type != kFxpStatus) {
    m_log.logError("Unexpected response to FXP_CLOSE");
    if (type == kFxpData) m_log.logError("packetType: SSH_FXP_DATA");
    else m_log.logData("fxpMsgType", fxpMessageName(type));
    return false;
  }
  uint32_t code = 0;
  std::string msg;
  if (!replyStatus(reply, code, msg)) {
    m_log.logError("Failed to parse CLOSE response.");
    return false;
  }
  // A well-formed reply is not enough: the close succeeds only with the code kFxOk.
  if (code != kFxOk) {
    logStatus("FXP_CLOSE", reply);
    m_log.logError("Received a failed status response.");
    return false;
  }
  return true;
}

bool ClsSFtp::CloseHandle(XString& handle) {
  SFTP_METHOD("CloseHandle", false);
  std::string hex = handle.getUtf8();
  // Handles are upper-cased to match the stored keys, so a caller may pass the hex digits in lower
  // case.
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const bool ok = closeHandleInner(sp, hex, false);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- reads and writes

int64_t ClsSFtp::parseOffset(XString& text) { return std::strtoll(text.getUtf8(), nullptr, 10); }

// Common path of the read methods: frame, handle check, then readAt. The name goes into the log
// context, and methods without an offset parameter pass -1.
bool ClsSFtp::readMethod(const char* name, XString& handle, int64_t offset, int numBytes, DataBuffer& out) {
  SFTP_METHOD(name, false);
  // The record is looked up just to prove that the handle is known; readAt gets the hex text
  // instead.
  SftpLastRead* h = findHandle(handle);
  if (!h) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return failedValue(false);
  }
  std::string hex = handle.getUtf8();
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  m_log.logData("handle", hex.c_str());
  m_log.logDataInt("numBytes", numBytes);
  // Must come before the cast below, where -1 would turn into a request for 4294967295 bytes.
  if (numBytes < 0) numBytes = 0;
  const bool ok = readAt(sp, hex, offset, uint32_t(numBytes), out);
  logSuccessFailure(ok);
  return ok ? true : failedValue(false);
}

// Passes -1 as the offset because the caller names none; the 32, 64 and 64s forms differ from this
// one just in how they take the offset.
bool ClsSFtp::ReadFileBytes(XString& handle, int numBytes, DataBuffer& out) {
  return readMethod("ReadFileBytes", handle, -1, numBytes, out);
}
bool ClsSFtp::ReadFileBytes32(XString& handle, int offset, int numBytes, DataBuffer& out) {
  return readMethod("ReadFileBytes32", handle, offset, numBytes, out);
}
bool ClsSFtp::ReadFileBytes64(XString& handle, int64_t offset, int numBytes, DataBuffer& out) {
  return readMethod("ReadFileBytes64", handle, offset, numBytes, out);
}
// The offset comes as decimal text, for callers that cannot pass a 64-bit integer.
bool ClsSFtp::ReadFileBytes64s(XString& handle, XString& offset, int numBytes, DataBuffer& out) {
  return readMethod("ReadFileBytes64s", handle, parseOffset(offset), numBytes, out);
}
// Reads into a local buffer first, so a failed read hands nothing to bd.
bool ClsSFtp::ReadFileBd(XString& handle, int numBytes, ClsBinData* bd) {
  DataBuffer db;
  const bool ok = readMethod("ReadFileBd", handle, -1, numBytes, db);
  if (ok) giveBytesTo(bd, db, true);
  // && binds tighter than ?:, so this reads (ok && bd). A null bd makes the call fail even if the
  // read itself worked.
  return ok && bd ? true : failedValue(false);
}

// An empty charset name stands for utf-8, as it does in textBytes for the opposite direction.
bool ClsSFtp::bytesText(const DataBuffer& in, XString& charset, XString& out) {
  const char* cs = charset.isEmpty() ? "utf-8" : charset.getUtf8();
  return setFromBytesInCharset(out, cs, in, &m_log);
}

// numBytes counts bytes on the server, not characters. The && keeps out untouched when the read
// fails, because decoding is then skipped.
bool ClsSFtp::ReadFileText(XString& handle, int numBytes, XString& charset, XString& out) {
  DataBuffer db;
  return readMethod("ReadFileText", handle, -1, numBytes, db) && bytesText(db, charset, out);
}
bool ClsSFtp::ReadFileText32(XString& handle, int offset, int numBytes, XString& charset, XString& out) {
  DataBuffer db;
  return readMethod("ReadFileText32", handle, offset, numBytes, db) && bytesText(db, charset, out);
}
bool ClsSFtp::ReadFileText64(XString& handle, int64_t offset, int numBytes, XString& charset, XString& out) {
  DataBuffer db;
  return readMethod("ReadFileText64", handle, offset, numBytes, db) && bytesText(db, charset, out);
}
bool ClsSFtp::ReadFileText64s(XString& handle, XString& offset, int numBytes, XString& charset, XString& out) {
  DataBuffer db;
  return readMethod("ReadFileText64s", handle, parseOffset(offset), numBytes, db) && bytesText(db, charset, out);
}

// Adds one read to m_accumulate and returns the size of that read, not the total gathered so far.
// -1 means failure, and 0 a successful read that brought no bytes; after a failure m_accumulate is
// unchanged.
int ClsSFtp::AccumulateBytes(XString& handle, int maxBytes) {
  DataBuffer db;
  if (!readMethod("AccumulateBytes", handle, -1, maxBytes, db)) return -1;
  m_accumulate.appendDb(db);
  return int(db.getSize());
}

// Counterpart of readMethod for writes: same frame, same handle check and the same -1 from methods
// without an offset. p must stay valid until the call returns, since the callers pass pointers
// into their own buffers.
bool ClsSFtp::writeMethod(const char* name, XString& handle, int64_t offset, const uint8_t* p, size_t n) {
  SFTP_METHOD(name, false);
  if (!findHandle(handle)) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return false;
  }
  std::string hex = handle.getUtf8();
  // writeAt gets the key in upper case, like readAt.
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  m_log.logData("handle", hex.c_str());
  m_log.logDataUint32("numBytes", uint32_t(n));
  const bool ok = writeAt(sp, hex, offset, p, n);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::WriteFileBytes(XString& handle, DataBuffer& data) {
  return writeMethod("WriteFileBytes", handle, -1, data.getData(), data.getSize());
}
bool ClsSFtp::WriteFileBytes32(XString& handle, int offset, DataBuffer& data) {
  return writeMethod("WriteFileBytes32", handle, offset, data.getData(), data.getSize());
}
bool ClsSFtp::WriteFileBytes64(XString& handle, int64_t offset, DataBuffer& data) {
  return writeMethod("WriteFileBytes64", handle, offset, data.getData(), data.getSize());
}
bool ClsSFtp::WriteFileBytes64s(XString& handle, XString& offset, DataBuffer& data) {
  return writeMethod("WriteFileBytes64s", handle, parseOffset(offset), data.getData(), data.getSize());
}
bool ClsSFtp::WriteFileBd(XString& handle, ClsBinData* bd) {
  // Checked ahead of the frame, so a null bd fails without taking the lock or logging.
  if (!bd) return false;
  DataBuffer bytes;
  // Works on a copy of the bytes, which stays alive in this scope for the whole write.
  copyBytesOf(bd, bytes);
  return writeMethod("WriteFileBd", handle, -1, bytes.getData(), bytes.getSize());
}

bool ClsSFtp::textBytes(XString& text, XString& charset, DataBuffer& out) {
  // The conversion works on a private copy, so the caller's text is not altered.
  XString copy;
  copy.setFromUtf8(text.getUtf8());
  const char* cs = charset.isEmpty() ? "utf-8" : charset.getUtf8();
  return moveToCharsetBytes(copy, cs, out);
}

// The text is converted before writeMethod takes the lock, and what is written are the bytes in
// the chosen charset. Offsets in the sibling methods are therefore byte positions, not character
// positions.
bool ClsSFtp::WriteFileText(XString& handle, XString& charset, XString& text) {
  DataBuffer db;
  textBytes(text, charset, db);
  return writeMethod("WriteFileText", handle, -1, db.getData(), db.getSize());
}
bool ClsSFtp::WriteFileText32(XString& handle, int offset, XString& charset, XString& text) {
  DataBuffer db;
  textBytes(text, charset, db);
  return writeMethod("WriteFileText32", handle, offset, db.getData(), db.getSize());
}
bool ClsSFtp::WriteFileText64(XString& handle, int64_t offset, XString& charset, XString& text) {
  DataBuffer db;
  textBytes(text, charset, db);
  return writeMethod("WriteFileText64", handle, offset, db.getData(), db.getSize());
}
bool ClsSFtp::WriteFileText64s(XString& handle, XString& offset, XString& charset, XString& text) {
  DataBuffer db;
  textBytes(text, charset, db);
  return writeMethod("WriteFileText64s", handle, parseOffset(offset), db.getData(), db.getSize());
}

// ---------------------------------------------------------------- management

bool ClsSFtp::CreateDir(XString& path) {
  SFTP_METHOD("CreateDir", false);
  m_log.logData("path", path.getUtf8());
  SshWriter body;
  body.raw(pathBytes(path));
  // MKDIR carries an attribute block after the path; a default record fills it in the layout of
  // the agreed version.
  SFtpFileAttr none;
  none.write(body, int(m_version));
  const bool ok = statusRequest(sp, "FXP_MKDIR", kFxpMkdir, body.b);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::RemoveDir(XString& path) {
  SFTP_METHOD("RemoveDir", false);
  m_log.logData("path", path.getUtf8());
  // The encoded path is the whole request body here, and success depends on the server's status
  // reply alone.
  const bool ok = statusRequest(sp, "FXP_RMDIR", kFxpRmdir, pathBytes(path));
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::RemoveFile(XString& path) {
  SFTP_METHOD("RemoveFile", false);
  m_log.logData("filename", path.getUtf8());
  const bool ok = statusRequest(sp, "FXP_REMOVE", kFxpRemove, pathBytes(path));
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::RenameFileOrDir(XString& oldPath, XString& newPath) {
  SFTP_METHOD("RenameFile", false);
  m_log.logData("oldPath", oldPath.getUtf8());
  m_log.logData("newPath", newPath.getUtf8());
  // pathBytes returns complete wire strings, each with its own length, so joining two of them is
  // enough. The old path must come first.
  std::string body = pathBytes(oldPath) + pathBytes(newPath);
  // From version 5 on, RENAME ends with a 32-bit flags field; four zero bytes request no special
  // behaviour.
  if (m_version >= 5) body.append(4, '\0');
  const bool ok = statusRequest(sp, "FXP_RENAME", kFxpRename, body);
  logSuccessFailure(ok);
  return ok;
}

// The name is written with a length and args as they are, so the caller must have encoded args for
// the wire already. The raw reply and its type go back uninterpreted.
bool ClsSFtp::extendedRequest(SocketParams& sp, const char* name, const std::string& args,
                              std::string& reply, uint8_t& type) {
  SshWriter body;
  body.str(name).raw(args);
  return request(sp, kFxpExtended, body.b, reply, type);
}

bool ClsSFtp::SymLink(XString& oldPath, XString& newPath) {
  SFTP_METHOD("SymLink", false);
  m_log.logData("oldPath", oldPath.getUtf8());
  m_log.logData("newPath", newPath.getUtf8());
  bool ok;
  if (m_version >= 6) {
    // LINK takes the link to create first and the existing path second, the reverse of this
    // method's parameters. The last byte, 1, asks for a symbolic link.
    std::string body = pathBytes(newPath) + pathBytes(oldPath);
    body.push_back(1);
    ok = statusRequest(sp, "FXP_LINK", kFxpLink, body);
  } else {
    // Most servers of version 3 take the target first, then the link to
    // make; a server may announce the order of the protocol text instead.
    auto order = m_extensions.find("symlink-order@rjk.greenend.org.uk");
    // Without the announcement the target goes first. For oldPath "a" and newPath "b" the body
    // holds "a", "b"; with it, "b", "a".
    const bool linkFirst = order != m_extensions.end() && order->second == "linkpath-targetpath";
    ok = statusRequest(sp, "FXP_SYMLINK", kFxpSymlink,
                       linkFirst ? pathBytes(newPath) + pathBytes(oldPath)
                                 : pathBytes(oldPath) + pathBytes(newPath));
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::HardLink(XString& oldPath, XString& newPath) {
  SFTP_METHOD("HardLink", false);
  m_log.logData("oldPath", oldPath.getUtf8());
  m_log.logData("newPath", newPath.getUtf8());
  bool ok;
  if (m_version >= 6) {
    std::string body = pathBytes(newPath) + pathBytes(oldPath);
    // The same LINK request as in SymLink, but 0 asks for a hard link.
    body.push_back(0);
    ok = statusRequest(sp, "FXP_LINK", kFxpLink, body);
  } else {
    SshWriter body;
    // This extension takes the existing path first, unlike LINK above, so the two orders must not
    // be unified.
    body.str("hardlink@openssh.com").raw(pathBytes(oldPath)).raw(pathBytes(newPath));
    ok = statusRequest(sp, "hardlink@openssh.com", kFxpExtended, body.b);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::Fsync(XString& handle) {
  SFTP_METHOD("Fsync", false);
  std::string bytes;
  // Checks merely that the text decodes to handle bytes; whether the handle is open is left to the
  // server.
  if (!handleBytes(handle, bytes)) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return false;
  }
  SshWriter body;
  // The request names the handle by its raw bytes, not by the hex text that callers hold.
  body.str("fsync@openssh.com").str(bytes);
  const bool ok = statusRequest(sp, "fsync@openssh.com", kFxpExtended, body.b);
  logSuccessFailure(ok);
  return ok;
}

namespace {
// The first name of a NAME reply.
bool firstName(const std::string& reply, int version, std::string& name) {
  // Skips the 9-byte packet header. The caller must have checked that the reply is of type NAME,
  // since this function does not look at the type.
  SshReader r(reply.data() + 9, reply.size() - 9);
  std::vector<SFtpName> names;
  std::string err;
  // A NAME reply may be well formed and hold no entry; that counts as a failure, so names[0] is
  // reached only when it exists.
  if (!parseSftpNames(r, version, names, err) || names.empty()) return false;
  name = names[0].filename;
  return true;
}
}  // namespace

bool ClsSFtp::ReadLink(XString& path, XString& out) {
  out.clear();
  SFTP_METHOD("ReadLink", false);
  m_log.logData("path", path.getUtf8());
  std::string reply, name;
  uint8_t type = 0;
  // request reports just whether a reply came. The branches below then separate a refusal by the
  // server from a reply that cannot be used.
  bool ok = request(sp, kFxpReadlink, pathBytes(path), reply, type);
  if (ok && type == kFxpStatus) {
    logStatus("FXP_READLINK", reply);
    ok = false;
  } else if (ok && (type != kFxpName || !firstName(reply, int(m_version), name))) {
    m_log.logError("Unexpected or malformed reply to FXP_READLINK.");
    ok = false;
  }
  // The name arrives in the server's encoding and is converted before it is handed out; on failure
  // out stays empty.
  if (ok) out.setFromUtf8(nameToUtf8(name).c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::RealPath(XString& originalPath, XString& composePath, XString& out) {
  out.clear();
  SFTP_METHOD("RealPath", false);
  m_log.logData("originalPath", originalPath.getUtf8());
  m_log.logData("composePath", composePath.getUtf8());
  std::string body;
  // Version 6 has a field for the compose path and the server joins the two. Older requests have a
  // single path, so the joining is done here.
  if (m_version >= 6) {
    body = pathBytes(originalPath);
    body.push_back(1);  // SSH_FXP_REALPATH_NO_CHECK
    // The compose path is optional on the wire and is left out when empty.
    if (!composePath.isEmpty()) body += pathBytes(composePath);
  } else {
    std::string p = originalPath.getUtf8();
    const std::string c = composePath.getUtf8();
    // An absolute compose path replaces the original. Otherwise "/home" with "docs" gives
    // "/home/docs", and an empty original leaves "docs" by itself, without a leading slash.
    if (!c.empty()) p = (c[0] == '/') ? c : (p.empty() ? c : p + "/" + c);
    body = pathBytes(p);
  }
  std::string reply, name;
  uint8_t type = 0;
  bool ok = request(sp, kFxpRealpath, body, reply, type);
  if (ok && type == kFxpStatus) {
    logStatus("FXP_REALPATH", reply);
    ok = false;
  } else if (ok && (type != kFxpName || !firstName(reply, int(m_version), name))) {
    m_log.logError("Unexpected or malformed reply to FXP_REALPATH.");
    ok = false;
  }
  if (ok) out.setFromUtf8(nameToUtf8(name).c_str());
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- attributes

bool ClsSFtp::statPath(SocketParams& sp, const std::string& wirePath, bool followLinks,
                       SFtpFileAttr& a, uint32_t& code, bool quiet) {
  // wirePath is already encoded, so the flags can simply be appended to it.
  std::string body = wirePath;
  if (m_version >= 4) {
    SshWriter w;
    // From version 4 on, a stat request must say which attributes are wanted. This asks for all
    // but the extended ones; version 3 has no such field.
    w.u32(0xFFFFFFFFu & ~kAttrExtended);
    body += w.b;
  }
  // quiet holds back the log entry for a refusal, unless verbose logging is on; other failures are
  // logged regardless.
  return attrRequest(sp, followLinks ? kFxpStat : kFxpLstat, body, a, code,
                     followLinks ? "FXP_STAT" : "FXP_LSTAT",
                     "Unexpected or malformed reply to a stat request.", !quiet || m_log.verbose());
}

bool ClsSFtp::attrRequest(SocketParams& sp, uint8_t type, const std::string& body, SFtpFileAttr& a,
                          uint32_t& code, const char* name, const char* badReply,
                          bool logStatusReply) {
  // Zero on a failed return means that no status was received. FileExists uses this to tell a
  // missing file from a lost request.
  code = 0;
  std::string reply;
  // Cleared before each request, since closeHandleInner sends its CLOSE without waiting while this
  // flag is set.
  m_readTimedOut = false;
  switch (m_session.requestAttrs(type, body, int(m_version), a, reply, idleMs(), sp, m_log)) {
    case SftpSession::kAttrs:
      return true;
    case SftpSession::kStatus: {
      std::string msg;
      // Fills code, which is the caller's way to learn why the server refused.
      replyStatus(reply, code, msg);
      if (logStatusReply) logStatus(name, reply);
      return false;
    }
    case SftpSession::kBadReply:
      m_log.logError(badReply);
      return false;
    case SftpSession::kRequestFailed:
      // Only this case leaves the switch; the others have returned, so the code below deals with a
      // request that got no usable answer.
      break;
  }
  return readFailed(m_session.lastRead());
}

bool ClsSFtp::fetchAttrs(SocketParams& sp, XString& pathOrHandle, bool followLinks, bool isHandle,
                         SFtpFileAttr& a, bool quiet) {
  // Paths go through the cache, handles do not.
  if (!isHandle) {
    // The cache key holds the link rule too: a link's own record is not its target's.
    std::string key = std::string(followLinks ? "1" : "0") + pathOrHandle.getUtf8();
    if (m_enableCache) {
      // A linear search over the whole key. "/a" with links followed is stored as "1/a" and
      // without as "0/a", so one never answers for the other.
      for (const auto& [k, cached] : m_attrCache)
        if (k == key) {
          m_log.logInfo("Using cached file information.");
          a = cached;
          return true;
        }
    }
    uint32_t code = 0;
    if (!statPath(sp, pathBytes(pathOrHandle), followLinks, a, code, quiet)) return false;
    // Only successful answers are stored, so a missing file is asked for again each time. The key
    // is moved away here and must not be used afterwards.
    if (m_enableCache) cacheAttrs(std::move(key), a);
    return true;
  }
  std::string bytes;
  if (!handleBytes(pathOrHandle, bytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  // FSTAT takes the handle as a wire string and, like STAT, the wanted attributes from version 4
  // on. There is no link rule, because an open handle already refers to one object.
  SshWriter body;
  body.str(bytes);
  if (m_version >= 4) body.u32(0xFFFFFFFFu & ~kAttrExtended);
  uint32_t code = 0;
  return attrRequest(sp, kFxpFstat, body.b, a, code, "FXP_FSTAT",
                     "Unexpected or malformed reply to FXP_FSTAT.", true);
}

// Returns the file type on success, 0 when the server answers with a refusal, and -1 when there
// was no answer or the connection is gone.
int ClsSFtp::FileExists(XString& path, bool followLinks) {
  SFTP_METHOD("FileExists", -1);
  m_log.logData("remotePath", path.getUtf8());
  SFtpFileAttr a;
  uint32_t code = 0;
  // Asked quietly, because a missing path is an ordinary outcome here. The request bypasses the
  // attribute cache, so the answer is current.
  if (!statPath(sp, pathBytes(path), followLinks, a, code, true)) {
    // attrRequest leaves code at 0 unless a status came. A non-zero code on a live connection
    // therefore means that the server itself refused the path.
    const bool lost = !m_client || !m_client->isConnected() || code == 0;
    logSuccessFailure(false);
    return failedValue(lost ? -1 : 0);
  }
  // Version 3 sends no type field; the type lies in the permission bits. If the server left those
  // out, the type is given as 0.
  const int t = (m_version <= 3 && !(a.flags & kAttrPermissions)) ? 0 : a.fileType();
  m_log.logDataInt("fileType", t);
  logSuccessFailure(true);
  return t;
}

int64_t ClsSFtp::GetFileSize64(XString& pathOrHandle, bool followLinks, bool isHandle) {
  SFTP_METHOD("GetFileSize", int64_t(-1));
  SFtpFileAttr a;
  if (!fetchAttrs(sp, pathOrHandle, followLinks, isHandle, a)) {
    logSuccessFailure(false);
    return failedValue(int64_t(-1));
  }
  // A server may answer without a size. The flag must be tested, because a.size would then hold no
  // value from the server.
  if (!(a.flags & kAttrSize)) {
    m_log.logError("SFTP server is not providing the file size upon request.");
    logSuccessFailure(false);
    return failedValue(int64_t(-1));
  }
  m_log.logDataInt64("fileSize", int64_t(a.size));
  logSuccessFailure(true);
  return int64_t(a.size);
}

int ClsSFtp::GetFileSize32(XString& pathOrHandle, bool followLinks, bool isHandle) {
  const int64_t n = GetFileSize64(pathOrHandle, followLinks, isHandle);
  // Sizes up to 2147483647 fit; 2147483648 and above return -1, the same as a failure.
  return (n < 0 || n >= (int64_t(1) << 31)) ? -1 : int(n);
}

bool ClsSFtp::GetFileSizeStr(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out) {
  const int64_t n = GetFileSize64(pathOrHandle, followLinks, isHandle);
  // On failure out receives the negative number as text, so a caller must go by the return value.
  out.setFromUtf8(std::to_string(n).c_str());
  return n >= 0;
}

int ClsSFtp::GetFilePermissions(XString& pathOrHandle, bool followLinks, bool isHandle) {
  SFTP_METHOD("GetFilePermissions", -1);
  SFtpFileAttr a;
  const bool ok = fetchAttrs(sp, pathOrHandle, followLinks, isHandle, a);
  logSuccessFailure(ok);
  // The value is passed on unmasked, so it may hold more bits than the access rights.
  return ok ? int(a.permissions) : failedValue(-1);
}

bool ClsSFtp::GetFileOwner(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out) {
  out.clear();
  SFTP_METHOD("GetFileOwner", false);
  SFtpFileAttr a;
  const bool ok = fetchAttrs(sp, pathOrHandle, followLinks, isHandle, a);
  // Up to version 3 the owner is a number, given as decimal text; later versions send a name. The
  // temporary strings live until the full statement ends, so the c_str() pointers are valid during
  // the call.
  if (ok) out.setFromUtf8(m_version <= 3 ? std::to_string(a.uid).c_str() : nameToUtf8(a.owner).c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::GetFileGroup(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out) {
  out.clear();
  SFTP_METHOD("GetFileGroup", false);
  SFtpFileAttr a;
  const bool ok = fetchAttrs(sp, pathOrHandle, followLinks, isHandle, a);
  // Same rule as for the owner: the decimal gid up to version 3, the group name after it.
  if (ok) out.setFromUtf8(m_version <= 3 ? std::to_string(a.gid).c_str() : nameToUtf8(a.group).c_str());
  logSuccessFailure(ok);
  return ok;
}

// Returns a new object that the caller must release, or null if the attributes could not be
// fetched or the object could not be made. Needs the lock and the ready check of the calling
// method.
ClsDateTime* ClsSFtp::timeDt(SocketParams& sp, XString& pathOrHandle, bool followLinks,
                             bool isHandle, int which) {
  SFtpFileAttr a;
  m_log.logDataBool("utcMode", m_utcMode);
  if (!fetchAttrs(sp, pathOrHandle, followLinks, isHandle, a)) return nullptr;
  // A value other than modify or access selects the create time.
  const int64_t t = which == kTimeModify ? a.mtime : which == kTimeAccess ? a.atime : a.createTime;
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (dt) dt->SetFromUnixTime64(false, int64_t(uint32_t(t)));
  return dt;
}

bool ClsSFtp::timeText(SocketParams& sp, XString& pathOrHandle, bool followLinks, bool isHandle,
                       int which, XString& out) {
  out.clear();
  ClsDateTime* dt = timeDt(sp, pathOrHandle, followLinks, isHandle, which);
  if (!dt) return false;
  // The flag is the inverse of m_utcMode. The time texts of ClsSFtpFile pass a fixed true instead
  // and do not follow this setting.
  const bool ok = dt->GetAsRfc822(!m_utcMode, out);
  // The text has been copied out by now, so the reference from timeDt is dropped whether or not
  // formatting worked.
  dt->decRefCount();
  return ok;
}

// Defines a pair of getters for one time: an object and its RFC 822 text. Each has its own frame,
// so the text form goes through timeText and not through the object getter, which would open a
// second frame. out is cleared ahead of the frame because the frame can return early.
#define SFTP_TIME_GETTERS(Dt, Str, which)                       \
  ClsDateTime* ClsSFtp::Dt(XString& p, bool f, bool h) {        \
    SFTP_METHOD(#Dt, nullptr);                                  \
    ClsDateTime* dt = timeDt(sp, p, f, h, which);               \
    logSuccessFailure(dt != nullptr);                           \
    return dt;                                                  \
  }                                                             \
  bool ClsSFtp::Str(XString& p, bool f, bool h, XString& out) { \
    out.clear();                                                \
    SFTP_METHOD(#Str, false);                                   \
    const bool ok = timeText(sp, p, f, h, which, out);          \
    logSuccessFailure(ok);                                      \
    return ok;                                                  \
  }
SFTP_TIME_GETTERS(GetFileLastModifiedDt, GetFileLastModifiedStr, kTimeModify)
SFTP_TIME_GETTERS(GetFileLastAccessDt, GetFileLastAccessStr, kTimeAccess)
SFTP_TIME_GETTERS(GetFileCreateDt, GetFileCreateTimeStr, kTimeCreate)

// Version 3 carries times as unsigned 32-bit seconds (1970 to 2106): a time
// outside that range would be cut short on the wire, so it is refused.
bool ClsSFtp::v3TimeFits(int64_t t) {
  // On version 3, 4294967295 passes, while 4294967296 and -1 are refused; higher versions are not
  // limited here.
  if (m_version > 3 || (t >= 0 && t <= int64_t(0xffffffffll))) return true;
  m_log.logError("The time is outside the range of SFTP version 3 (1970 to 2106).");
  m_log.logDataInt64("unixTime", t);
  return false;
}

bool ClsSFtp::setAttrs(SocketParams& sp, XString& pathOrHandle, bool isHandle,
                       const SFtpFileAttr& a) {
  // Runs before anything is sent. Both times are tested because version 3 carries them as a pair
  // under one flag.
  if (m_version <= 3 && (a.flags & kAttrAcModTime) &&
      (!v3TimeFits(a.atime) || !v3TimeFits(a.mtime)))
    return false;
  m_log.logData("filename", pathOrHandle.getUtf8());
  m_log.logDataBool("isHandle", isHandle);
  SshWriter body;
  // The two targets differ in encoding: handle bytes still need their length written, while
  // pathBytes has it already.
  if (isHandle) {
    std::string bytes;
    if (!handleBytes(pathOrHandle, bytes)) {
      m_log.logError("Handle is invalid.");
      return false;
    }
    body.str(bytes);
  } else {
    body.raw(pathBytes(pathOrHandle));
  }
  // The attribute block must follow the target. a.flags tells the server which fields are meant,
  // so attributes without a flag stay as they are.
  a.write(body, int(m_version));
  return statusRequest(sp, isHandle ? "FXP_FSETSTAT" : "FXP_SETSTAT",
                       isHandle ? kFxpFsetstat : kFxpSetstat, body.b);
}

bool ClsSFtp::SetPermissions(XString& pathOrHandle, bool isHandle, int permissions) {
  SFTP_METHOD("SetPermissions", false);
  char oct[16];
  // Permissions are logged in the usual octal form: the integer 420 appears as 644.
  std::snprintf(oct, sizeof oct, "%o", unsigned(permissions));
  m_log.logData("octalPermissions", oct);
  SFtpFileAttr a;
  a.flags = kAttrPermissions;
  a.permissions = uint32_t(permissions);
  // 5 is the place of "unknown" in the type names of ClsSFtpFile::get_FileType; the call changes
  // rights and makes no statement about the type.
  a.type = 5;
  const bool ok = setAttrs(sp, pathOrHandle, isHandle, a);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::SetOwnerAndGroup(XString& pathOrHandle, bool isHandle, XString& owner, XString& group) {
  SFTP_METHOD("SetOwnerAndGroup", false);
  SFtpFileAttr a;
  a.type = 5;
  if (m_version <= 3) {
    // Version 3 carries numeric ids only.
    a.flags = kAttrUidGid;
    // Both ids travel under one flag, so owner and group must both be given as decimal numbers,
    // even to change just one.
    a.uid = uint32_t(std::strtoul(owner.getUtf8(), nullptr, 10));
    a.gid = uint32_t(std::strtoul(group.getUtf8(), nullptr, 10));
  } else {
    // Names also share a flag, so both texts are sent together.
    a.flags = kAttrOwnerGroup;
    a.owner = owner.getUtf8();
    a.group = group.getUtf8();
  }
  const bool ok = setAttrs(sp, pathOrHandle, isHandle, a);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::setTime(SocketParams& sp, XString& pathOrHandle, bool isHandle, int which,
                      int64_t t) {
  SFtpFileAttr a;
  a.type = 5;
  if (m_version <= 3) {
    if (which == kTimeCreate) {
      m_log.logError("SFTP version 3 has no create time.");
      return false;
    }
    // Tested ahead of the fetch below, so an impossible time costs no request.
    if (!v3TimeFits(t)) return false;
    // Version 3 sets both times at once: keep the other one.
    SFtpFileAttr cur;
    // If the current times cannot be read, the call fails rather than overwrite the other time
    // with a made-up value.
    if (!fetchAttrs(sp, pathOrHandle, true, isHandle, cur, true)) return false;
    a.flags = kAttrAcModTime;
    // Setting the access time to 1000 on a file whose mtime is 500 sends the pair 1000 and 500.
    a.atime = which == kTimeAccess ? t : cur.atime;
    a.mtime = which == kTimeModify ? t : cur.mtime;
  } else {
    a.flags = which == kTimeModify ? kAttrModifyTime : which == kTimeAccess ? kAttrAccessTime : kAttrCreateTime;
    // All three fields may get the value, because the single flag above selects the one that is
    // meant.
    a.mtime = a.atime = a.createTime = t;
  }
  return setAttrs(sp, pathOrHandle, isHandle, a);
}

// Sets both times in one request and so needs no prior fetch, unlike setTime. The caller must
// already hold the lock and supply sp.
bool ClsSFtp::setBothTimes(SocketParams& sp, XString& path, int64_t atime, int64_t mtime) {
  SFtpFileAttr a;
  a.type = 5;
  // Version 3 has one flag for the pair; later versions have one for each time.
  a.flags = m_version <= 3 ? kAttrAcModTime : (kAttrAccessTime | kAttrModifyTime);
  a.atime = atime;
  a.mtime = mtime;
  return setAttrs(sp, path, false, a);
}

// Defines a pair of setters for one time. The text form parses the date first and opens its own
// lock and log context only to report a bad date; otherwise the object form does the work with its
// own frame. The temporary date object is released once, on both paths.
#define SFTP_TIME_SETTERS(Dt, Str, which)                                 \
  bool ClsSFtp::Dt(XString& p, bool h, ClsDateTime* dt) {                 \
    SFTP_METHOD(#Dt, false);                                              \
    if (!dt) {                                                            \
      logSuccessFailure(false);                                           \
      return false;                                                       \
    }                                                                     \
    XString text;                                                         \
    dt->GetAsRfc822(false, text);                                         \
    m_log.logData("DateTime", text.getUtf8());                            \
    const bool ok = setTime(sp, p, h, which, dt->GetAsUnixTime64(false)); \
    logSuccessFailure(ok);                                                \
    return ok;                                                            \
  }                                                                       \
  bool ClsSFtp::Str(XString& p, bool h, XString& date) {                  \
    ClsDateTime* dt = ClsDateTime::createNewCls();                        \
    if (!dt) return false;                                                \
    bool ok = dt->SetFromRfc822(date);                                    \
    if (!ok) {                                                            \
      CritSecExitor lock(this);                                           \
      LogContextExitor ctx(this, #Str);                                   \
      m_log.logError("Invalid RFC 822 date.");                            \
      m_log.logData("date", date.getUtf8());                              \
      logSuccessFailure(false);                                           \
    } else {                                                              \
      ok = Dt(p, h, dt);                                                  \
    }                                                                     \
    dt->decRefCount();                                                    \
    return ok;                                                            \
  }
// With kTimeCreate, the last pair fails on version 3, which setTime refuses.
SFTP_TIME_SETTERS(SetLastModifiedDt, SetLastModifiedTimeStr, kTimeModify)
SFTP_TIME_SETTERS(SetLastAccessDt, SetLastAccessTimeStr, kTimeAccess)
SFTP_TIME_SETTERS(SetCreateDt, SetCreateTimeStr, kTimeCreate)

bool ClsSFtp::CopyFileAttr(XString& localPath, XString& remotePathOrHandle, bool isHandle) {
  SFTP_METHOD("CopyFileAttr", false);
  const LocalFacts st = localFacts(localPath.getUtf8());
  // Without a local file there are no times to copy, so nothing is sent to the server.
  if (!st.exists) {
    m_log.logError("Failed to get local file information.");
    m_log.logData("localPath", localPath.getUtf8());
    logSuccessFailure(false);
    return false;
  }
  SFtpFileAttr a;
  // 1 is a "regular" entry in the type names of ClsSFtpFile::get_FileType.
  a.type = 1;
  if (m_version <= 3) {
    // Only the access and modification times are copied; size, owner and permissions of the remote
    // file are not touched.
    a.flags = kAttrAcModTime;
  } else {
    a.flags = kAttrAccessTime | kAttrModifyTime;
    if (m_version >= 5) a.flags |= kAttrSubsecondTimes;
  }
  a.atime = st.atime;
  a.mtime = st.mtime;
  const bool ok = setAttrs(sp, remotePathOrHandle, isHandle, a);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- directories

bool ClsSFtp::OpenDir(XString& path, XString& outHandle) {
  outHandle.clear();
  SFTP_METHOD("OpenDir", false);
  m_log.logData("path", path.getUtf8());
  std::string reply;
  uint8_t type = 0;
  bool ok = request(sp, kFxpOpendir, pathBytes(path), reply, type);
  std::string hex;
  if (ok && type == kFxpStatus) {
    logStatus("FXP_OPENDIR", reply);
    ok = false;
  } else if (ok) {
    // Reads past the same 9-byte header as openInner. The type is tested below together with the
    // result, so a reply of another type is rejected even if it happens to parse.
    SshReader r(reply.data() + 9, reply.size() - 9);
    std::string_view h = r.str();
    ok = type == kFxpHandle && r.ok() && !h.empty() && h.size() <= 256;
    if (!ok) m_log.logError("Unexpected or malformed reply to FXP_OPENDIR.");
    else hex = handleHex(h);
  }
  if (ok) {
    // The path is kept with the handle because READDIR replies do not repeat it; ReadDir later
    // gives it to the listing as its original path.
    SftpLastRead rec;
    rec.dirPath = path.getUtf8();
    m_session.handles()[hex] = rec;
    outHandle.setFromUtf8(hex.c_str());
    m_log.logData("handle", hex.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::readDirAll(SocketParams& sp, const std::string& hex, std::vector<SFtpName>& out) {
  XString hx;
  hx.setFromUtf8(hex.c_str());
  std::string bytes;
  if (!handleBytes(hx, bytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  // New entries are appended, so whatever out already holds must be left out of the conversion
  // below. Converting a name twice could damage it.
  const size_t first = out.size();
  m_readTimedOut = false;
  const bool ok = m_session.readDir(bytes, int(m_version), out, idleMs(), sp, m_log);
  // Runs before the result is tested, so entries read ahead of a failure are converted too.
  for (size_t i = first; i < out.size(); ++i) out[i].filename = nameToUtf8(out[i].filename);
  return ok || readFailed(m_session.lastRead());
}

ClsSFtpDir* ClsSFtp::ReadDir(XString& handle) {
  SFTP_METHOD("ReadDir", nullptr);
  SftpLastRead* h = findHandle(handle);
  if (!h) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return nullptr;
  }
  // Copied before the network calls, so nothing after them depends on the pointer h.
  const std::string dirPath = h->dirPath;
  std::string hex = handle.getUtf8();
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  std::vector<SFtpName> names;
  // A failure part of the way through gives no listing at all, not a partial one. The handle stays
  // open either way, and closing it is up to the caller.
  if (!readDirAll(sp, hex, names)) {
    logSuccessFailure(false);
    return nullptr;
  }
  ClsSFtpDir* dir = ClsSFtpDir::createNewCls();
  if (!dir) return nullptr;
  dir->setOriginalPath(dirPath);
  for (SFtpName& n : names) {
    // The filters apply to files and directories alike. With "*.txt" required and "a*" excluded,
    // of a.txt, b.txt and c.log only b.txt is kept.
    if (!m_includeDotDirs && (n.filename == "." || n.filename == "..")) continue;
    if (!m_readDirMustMatch.empty() && !sftpNameMatches(n.filename, m_readDirMustMatch)) continue;
    if (!m_readDirMustNotMatch.empty() && sftpNameMatches(n.filename, m_readDirMustNotMatch)) continue;
    // Moves the entry out of names, which is not read again after this loop.
    dir->addEntry(std::move(n), int(m_version));
  }
  // Counts what the filters left, which may be fewer entries than the server sent.
  m_log.logDataInt("numEntries", dir->get_NumFilesAndDirs());
  logSuccessFailure(true);
  return dir;
}

}  // namespace varnok
