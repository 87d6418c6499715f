/*
 * Compresses and decompresses bzip2 data between files and memory. The methods with a file on
 * either side go through three helpers that pair a source with an output and pass both to run,
 * where one flag picks the direction; memory to memory goes straight to the codec. Each codec
 * object lives for a single call, so no coding state carries over. File output is written through
 * a BesideFile, whose commit is given the result of the coding.
 */
#include "compress/cls_bz2.h"

#include <memory>

#include "compress/cls_gzip.h"
#include "compress/varnok_bzip2.h"
#include "core/cls_task.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/beside_file.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"

namespace varnok {

ClsBz2::ClsBz2() {
  m_classId = kClassId;
}

ClsBz2* ClsBz2::createNewCls() {
  // Gives null when memory runs out, so the caller must test the result.
  return new (std::nothrow) ClsBz2();
}

namespace {

// Runs one direction of the codec from a source into an output.
bool run(bool compress, _vnDataSource& src, _vnOutput& out, LogBase& log) {
  VarnokBzip2 codec;
  return compress ? codec.compressSource(src, out, log, nullptr)
                  : codec.decompressSource(src, out, log, nullptr);
}

// The input is opened first, so a missing input returns before any output object exists.
bool fileToFile(bool compress, XString& inPath, XString& outPath, LogBase& log) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &log)) return false;
  // This must come before the BesideFile is made, since input and output paths can be spelled
  // differently and still name one file.
  if (pathsNameSameFile(inPath.getUtf8(), outPath.getUtf8())) {
    log.logError("The output file would replace the input file.");
    return false;
  }
  BesideFile out(outPath.getUtf8(), log);
  // The coding runs while the argument of commit is worked out, so commit learns of a failure as
  // well as a success.
  return out && out.commit(run(compress, src, *out, log));
}

bool fileToMem(bool compress, XString& inPath, DataBuffer& out, LogBase& log) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &log)) return false;
  OutputDataBuffer sink(out);
  return run(compress, src, sink, log);
}

bool memToFile(bool compress, DataBuffer& data, XString& outPath, LogBase& log) {
  BesideFile out(outPath.getUtf8(), log);
  // Without an output the coding is not started at all.
  if (!out) return false;
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  return out.commit(run(compress, src, *out, log));
}

}  // namespace

// The type's methods write no closing line; the frame holds the object's lock around each.
bool ClsBz2::CompressFile(XString& inPath, XString& outPath) {
  LogContextExitor ctx(this, "CompressFile");
  return fileToFile(true, inPath, outPath, m_log);
}

bool ClsBz2::CompressFileToMem(XString& inPath, DataBuffer& out) {
  LogContextExitor ctx(this, "CompressFileToMem");
  return fileToMem(true, inPath, out, m_log);
}

bool ClsBz2::CompressMemory(DataBuffer& data, DataBuffer& out) {
  LogContextExitor ctx(this, "CompressMemory");
  VarnokBzip2 codec;
  return codec.compressDb(data, out, m_log, nullptr);
}

bool ClsBz2::CompressMemToFile(DataBuffer& data, XString& outPath) {
  LogContextExitor ctx(this, "CompressMemToFile");
  return memToFile(true, data, outPath, m_log);
}

bool ClsBz2::UncompressFile(XString& inPath, XString& outPath) {
  LogContextExitor ctx(this, "UncompressFile");
  return fileToFile(false, inPath, outPath, m_log);
}

bool ClsBz2::UncompressFileToMem(XString& inPath, DataBuffer& out) {
  LogContextExitor ctx(this, "UncompressFileToMem");
  return fileToMem(false, inPath, out, m_log);
}

bool ClsBz2::UncompressMemory(DataBuffer& data, DataBuffer& out) {
  LogContextExitor ctx(this, "UncompressMemory");
  VarnokBzip2 codec;
  return codec.decompressDb(data, out, m_log, nullptr);
}

bool ClsBz2::UncompressMemToFile(DataBuffer& data, XString& outPath) {
  LogContextExitor ctx(this, "UncompressMemToFile");
  return memToFile(false, data, outPath, m_log);
}

ClsBz2* ClsBz2::LoadTaskCaller(ClsTask* task) {
  LogContextExitor ctx(this, "LoadTaskCaller");
  // A null task gives null. The cast is unchecked and rests on the class id passed here.
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  return static_cast<ClsBz2*>(caller);
}

}  // namespace varnok
