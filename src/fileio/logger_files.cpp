// Saving the logger's last error tree as an XML file.
#include "core/logger.h"
#include "core/string_buffer.h"
#include "fileio/file_sys.h"

namespace varnok {

bool _vnLogger::saveLastError(LogBase*, const char* path) {
  CritSecExitor lock(this);
  if (!ensureTree() || !path) return false;
  StringBuffer xml;
  m_tree->renderXml(xml);
  return FileSys::writeEntireFileUtf8(path, xml.getString(), xml.getSize(), nullptr);
}

}  // namespace varnok
