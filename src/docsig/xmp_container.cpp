/*
 * Finds the XMP packets of a JPEG or TIFF image, keeps them in file order, and writes the image
 * back with packets replaced, dropped or added. XmpContainer picks the walker from the leading
 * bytes or the name, and the walkers fill and later read its one list of items. A packet stays
 * plain text until its XML is asked for; from then on a save renders that XML back into the text.
 * A load must come before a save, because the save walks the source image again and pairs its
 * packets with the items by order.
 */
#include "docsig/xmp_container.h"

#include <cstring>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "fileio/output_file.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// Accepts a packet by its leading processing instruction or, failing that, by an x:xmpmeta element
// anywhere in the bytes, so a packet without the xpacket wrapper still counts. Both JPEG walkers
// rely on this one test.
bool isXmpPacket(const unsigned char* p, uint32_t n) {
  static const char kBegin[] = "<?xpacket ";
  if (n >= sizeof kBegin - 1 && memcmp(p, kBegin, sizeof kBegin - 1) == 0) return true;
  return findBytesIn(p, n, reinterpret_cast<const unsigned char*>("x:xmpmeta"), 9) != nullptr;
}

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 file name outside
// ASCII pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to keep; without this return, substr would
  // be called with npos and throw.
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool endsWith(const std::string& s, const char* t) {
  size_t n = strlen(t);
  // The size test comes first because s.size() - n is unsigned and would wrap for a string shorter
  // than the suffix.
  return s.size() >= n && s.compare(s.size() - n, n, t) == 0;
}

// A JPEG segment: FF, code, the 2-byte length, the data.
bool appendSegment(DataBuffer& out, unsigned char code, const std::string& ns,
                   const std::string& packet, const char* tooLarge, LogBase& log) {
  // The length counts its own 2 bytes and the NUL after the namespace, but not the FF and the
  // code. With the 28-character XMP namespace the largest packet is 65535 - 28 - 3 = 65504 bytes.
  uint64_t len = packet.size() + ns.size() + 3;
  // Tested before the first byte is appended, so a packet that is too large leaves no partial
  // segment in the output.
  if (len > 65535) {
    log.logError(tooLarge);
    return false;
  }
  out.appendChar(0xFF);
  out.appendChar(code);
  out.appendUint16Be(static_cast<uint16_t>(len));
  out.append(ns.data(), static_cast<uint32_t>(ns.size()));
  out.appendChar(0);
  return out.append(packet.data(), static_cast<uint32_t>(packet.size()));
}

}  // namespace

// ---- _vnXmpItem ----

_vnXmpItem::~_vnXmpItem() {
  // Gives back the reference the item holds on its parsed document, if it has one.
  setXml(nullptr);
}

void _vnXmpItem::setXml(ClsXml* x) {
  // The old document's reference is released and the new one is stored without adding a reference,
  // so the caller must not release x afterwards.
  if (xml) xml->decRefCount();
  xml = x;
}

// Cuts the x:xmpmeta element, or the bare rdf:RDF element if there is none, out of the packet text
// and parses just that. The xpacket instructions and the padding around it never reach the XML
// parser.
bool _vnXmpItem::parseXml(LogBase& log) {
  // A document that exists is kept: parsing the text again would throw away changes made to the
  // tree since.
  if (xml) return true;
  if (packet.empty()) return false;
  size_t start = packet.find("<x:xmpmeta ");
  size_t end = std::string::npos;
  if (start != std::string::npos) {
    size_t e = packet.find("</x:xmpmeta>", start);
    if (e == std::string::npos) {
      log.logError("Failed to find </x:xmpmeta>");
      if (log.verbose()) log.logData("packet", packet.c_str());
      return false;
    }
    // 12 is the length of the closing tag, so the range ends just past it; the 10 for the rdf:RDF
    // form below works the same way.
    end = e + 12;
  } else {
    start = packet.find("<rdf:RDF ");
    if (start == std::string::npos) {
      log.logError("Failed to find start of XMP document");
      return false;
    }
    size_t e = packet.find("</rdf:RDF>", start);
    if (e == std::string::npos) {
      log.logError("Failed to find </rdf:RDF>");
      return false;
    }
    end = e + 10;
  }
  ClsXml* x = ClsXml::createNewCls();
  if (!x) return false;
  StringBuffer text;
  text.appendN(packet.data() + start, static_cast<uint32_t>(end - start));
  if (!x->loadXml(text, true, log)) {
    // The item has not taken the new document over yet, so its only reference is released here.
    x->decRefCount();
    return false;
  }
  setXml(x);
  return true;
}

// Writes the parsed XML into the packet text by swapping the old root element for the new one.
// What stands before and after that element, such as the xpacket instructions and the padding, is
// carried over.
bool _vnXmpItem::renderToXmpPacket(LogBase& log) {
  if (!xml) return false;
  StringBuffer doc;
  if (!xml->getXml(true, doc, log)) return false;
  // An item built from XML alone has no packet yet. It gets an empty shell whose x:xmpmeta element
  // the replacement below then finds and fills.
  if (packet.empty()) {
    log.logInfo("Inserting a new XMP packet...");
    packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"></rdf:RDF></x:xmpmeta>";
    // Adds 40 lines of 100 blanks and a newline, 4040 bytes in all, as padding between the XML and
    // the closing instruction.
    for (int i = 0; i < 40; ++i) {
      packet.append(100, ' ');
      packet.push_back('\n');
    }
    packet += "<?xpacket end='w'?>";
  }
  std::string d(doc.getString(), doc.length());
  // Starting at the root element leaves out an XML declaration, which must not appear in the
  // middle of a packet.
  size_t ds = d.find("<x:xmpmeta ");
  if (ds == std::string::npos) ds = d.find("<xmp:xmpmeta ");
  if (ds == std::string::npos) {
    log.logError("Cannot render XMP packet, XML is missing x:xmpmeta");
    return false;
  }
  struct Form {
    const char* start;
    const char* end1;
    const char* end2;
  };
  // Tried in this order, so an outer wrapper is found before the rdf:RDF inside it; matching the
  // inner element first would nest one wrapper in another. The second closing tag covers packets
  // whose start and end tags use different prefixes.
  static const Form forms[] = {{"<x:xmpmeta ", "</x:xmpmeta>", "</xmp:xmpmeta>"},
                               {"<xmp:xmpmeta ", "</x:xmpmeta>", "</xmp:xmpmeta>"},
                               {"<x:xapmeta ", "</x:xapmeta>", nullptr},
                               {"<rdf:RDF ", "</rdf:RDF>", nullptr}};
  for (const Form& f : forms) {
    size_t os = packet.find(f.start);
    if (os == std::string::npos) continue;
    size_t oe = packet.find(f.end1, os);
    size_t endLen = strlen(f.end1);
    if (oe == std::string::npos && f.end2) {
      oe = packet.find(f.end2, os);
      endLen = strlen(f.end2);
    }
    if (oe == std::string::npos) {
      log.logError("Cannot render XMP packet, old XML is missing /x:xmpmeta");
      return false;
    }
    // Blanks after the root's closing tag are cut. A packet of the form A, old element, B becomes
    // A, new element, B with nothing added between.
    size_t de = d.find_last_not_of(" \t\r\n");
    std::string rendered =
        packet.substr(0, os) + d.substr(ds, de + 1 - ds) + packet.substr(oe + endLen);
    packet.swap(rendered);
    return true;
  }
  log.logError("Cannot render XMP packet, old XML is missing x:xmpmeta");
  return false;
}

// ---- JPEG ----

namespace {

// Moves pos to the next 0xFF, dropping the bytes before it.
bool skipToMarker(const unsigned char* d, uint32_t n, uint32_t& pos, const char* endError,
                  LogBase& log) {
  // The caller's message tells which walker ran out of data; on success pos is at an FF, which may
  // be the first of several.
  if (pos >= n) {
    log.logError(endError);
    return false;
  }
  if (d[pos] == 0xFF) return true;
  uint32_t skip = 0;
  while (pos < n && d[pos] != 0xFF) ++pos, ++skip;
  if (pos >= n) {
    log.logError("JPEG parse error 1c");
    return false;
  }
  // Stray bytes between segments are tolerated, and their number is logged. In writeJpeg they do
  // not reach the output.
  log.logDataUint32("skipCount", skip);
  return true;
}

}  // namespace

// Splits APP1 data into the name before the first NUL and the payload after it. The packet pointer
// goes into data and nothing is copied, so it is good only as long as those bytes are.
bool _vnJpeg::parseXmpData(const unsigned char* data, uint32_t n, std::string& ns,
                           const unsigned char*& packet, uint32_t& packetLen, LogBase& log) {
  LogContextExitor ctx(log, "parseXmpData");
  const unsigned char* z = n ? static_cast<const unsigned char*>(memchr(data, 0, n)) : nullptr;
  // A NUL in the last byte leaves no payload, which is refused just like a missing NUL. With n =
  // 30 and the NUL at 28, the packet is the one byte at 29.
  if (!z || z + 1 >= data + n) {
    log.logError("Did not find null-terminated namespace.");
    return false;
  }
  ns.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(z - data));
  log.logData("namespace", ns.c_str());
  packet = z + 1;
  packetLen = static_cast<uint32_t>(data + n - packet);
  return true;
}

// Walks the segments up to the start of scan or the end of image and adds one item for each APP1
// segment that holds XMP. The compressed image data is not scanned.
bool _vnJpeg::loadJpeg(const DataBuffer& src, XmpItems& items, LogBase& log) {
  LogContextExitor ctx(log, "loadJpeg");
  const unsigned char* d = src.getData();
  uint32_t n = src.getSize(), pos = 0;
  uint64_t packetBytes = 0;
  for (;;) {
    if (!skipToMarker(d, n, pos, "JPEG parse error 1", log)) return false;
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) {
      log.logError("JPEG parse error 3");
      return false;
    }
    unsigned char code = d[pos++];
    if (log.verbose()) log.logDataHex32("segType", code);
    if (code == 0xD8) {
      log.logInfo("M_SOI.");
      continue;
    }
    // Ends the walk with success, also when no packet was found; what follows a start of scan is
    // no longer a plain chain of segments.
    if (code == 0xD9 || code == 0xDA) return true;
    // pos is at most n here, so the unsigned subtraction cannot wrap.
    if (n - pos < 2) {
      log.logError("JPEG parse error 4");
      return false;
    }
    // The length is big-endian and includes its own two bytes: 00 10 means 16, so 14 bytes of data
    // follow.
    uint32_t len = (static_cast<uint32_t>(d[pos]) << 8) | d[pos + 1];
    pos += 2;
    if (log.verbose()) log.logDataUint32("segmentSize", len);
    if (len < 2) {
      log.logError("Segment size is too small.");
      continue;
    }
    uint32_t dataLen = len - 2;
    if (n - pos < dataLen) {
      log.logDataUint32("segDataSize", dataLen);
      log.logDataUint32("numReceived", n - pos);
      if (code == 0xE1) log.logInfo("Skipping unterminated APP1 segment...");
      // A segment cut off by the end of the data ends the load with the packets found so far.
      // writeJpeg is stricter and fails on the same segment.
      return true;
    }
    const unsigned char* seg = d + pos;
    // Moves past the segment before it is examined, so each continue below resumes at the next
    // marker.
    pos += dataLen;
    if (code != 0xE1) continue;
    LogContextExitor actx(log, "APP1_segment");
    log.logInfo("Checking APP1 segment for XMP...");
    std::string ns;
    const unsigned char* pk = nullptr;
    uint32_t pkLen = 0;
    if (!parseXmpData(seg, dataLen, ns, pk, pkLen, log)) continue;
    // Exif data shares the APP1 code; its name ends at the first NUL, which gives exactly this
    // string.
    if (ns == "Exif") {
      log.logInfo("This segment contains Exif data, not XMP...");
    } else if (isXmpPacket(pk, pkLen)) {
      packetBytes += pkLen;
      // The total is checked before the copy is made, so one load never holds more packet text
      // than the limit.
      if (packetBytes > XmpContainer::kMaxPacketBytes) {
        log.logError("The file's XMP packets exceed 64 MiB.");
        return false;
      }
      auto item = std::make_unique<_vnXmpItem>();
      item->fromFile = true;
      item->packet.assign(reinterpret_cast<const char*>(pk), pkLen);
      items.push_back(std::move(item));
    } else {
      log.logInfo(ns == kXmpNamespace ? "XMP does not begin with xpacket."
                                      : "This may not be an XMP packet...");
      std::string start(reinterpret_cast<const char*>(pk), pkLen < 100 ? pkLen : 100);
      log.logData("startOfXmp", start.c_str());
    }
  }
}

// Copies the image segment by segment and replaces the XMP ones. With packets A and B in the
// source, A marked removed and C appended, the first XMP segment is dropped, the second is written
// from B, and C goes in before the start of scan.
bool _vnJpeg::writeJpeg(const DataBuffer& src, DataBuffer& out, XmpItems& items, LogBase& log) {
  LogContextExitor ctx(log, "writeJpeg");
  const unsigned char* d = src.getData();
  uint32_t n = src.getSize(), pos = 0;
  // Index of the next item to pair with an XMP segment; when the scan is reached, it marks the
  // first item still to be written.
  size_t cursor = 0;
  auto renderOrStored = [&](_vnXmpItem& it) {
    // An item whose XML was never asked for has no document, and its packet goes out as it was
    // read.
    if (it.xml) {
      LogContextExitor rctx(log, "rewriteXmpPacket");
      it.renderToXmpPacket(log);
    }
  };
  for (;;) {
    if (!skipToMarker(d, n, pos, "JPEG parse error 1b", log)) return false;
    // The marker's own FF is held back until the code is known, while further FF fill bytes are
    // copied at once. FF FF E1 thus puts out one FF here and the FF E1 pair later.
    ++pos;
    while (pos < n && d[pos] == 0xFF) {
      out.appendChar(0xFF);
      ++pos;
    }
    if (pos >= n) {
      log.logError("JPEG parse error 3b");
      return false;
    }
    unsigned char code = d[pos++];
    // These two wait: added packets must go before the start of scan, and an APP1 segment may be
    // replaced or dropped altogether.
    if (code != 0xDA && code != 0xE1) {
      out.appendChar(0xFF);
      out.appendChar(code);
    }
    if (code == 0xD8) continue;
    if (code == 0xD9) {
      if (cursor < items.size()) {
        for (size_t i = cursor; i < items.size(); ++i) {
          // Items not yet written would be lost without notice if the image ended here, so the
          // save fails. Items marked removed do not count.
          if (items[i] && !items[i]->removed) {
            log.logError(
                "The JPEG has no start of scan before which the added XMP packets could go.");
            return false;
          }
        }
      }
      break;
    }
    if (code == 0xDA) {
      if (log.verbose()) {
        log.logDataInt("numXmpItems", static_cast<int>(items.size()));
        log.logDataInt("curXmpIdx", static_cast<int>(cursor));
      }
      log.logDataInt("numXmpsRemainingToWrite", static_cast<int>(items.size() - cursor));
      // The items left over are those no segment claimed, which includes the appended ones. They
      // are written as new APP1 segments ahead of the scan marker.
      for (; cursor < items.size(); ++cursor) {
        _vnXmpItem* it = items[cursor].get();
        if (!it || it->removed) continue;
        LogContextExitor actx(log, "appendXmpPacket");
        renderOrStored(*it);
        log.logData("namespace", kXmpNamespace);
        if (!appendSegment(out, 0xE1, kXmpNamespace, it->packet,
                           "XMP is too large for a JPG segment.", log))
          return false;
      }
      out.appendChar(0xFF);
      out.appendChar(0xDA);
      break;
    }
    if (n - pos < 2) {
      log.logError("JPEG parse error 4");
      return false;
    }
    uint32_t len = (static_cast<uint32_t>(d[pos]) << 8) | d[pos + 1];
    // Kept so that an APP1 segment without XMP can be copied with its own length bytes once its
    // content has been looked at.
    const unsigned char* lenBytes = d + pos;
    pos += 2;
    if (code != 0xE1) out.append(lenBytes, 2);
    uint32_t dataLen = len >= 3 ? len - 2 : 0;
    if (n - pos < dataLen) {
      log.logError("JPEG parse error 5b");
      return false;
    }
    const unsigned char* seg = d + pos;
    pos += dataLen;
    if (code != 0xE1) {
      out.append(seg, dataLen);
      continue;
    }
    std::string ns;
    const unsigned char* pk = nullptr;
    uint32_t pkLen = 0;
    // Parsing fails as a matter of course for APP1 data of other kinds, so its messages are
    // discarded.
    LogNull quiet;
    // These must stay the same tests loadJpeg uses to create items. If one side accepted a segment
    // the other refused, every later segment would be paired with the wrong item.
    if (!parseXmpData(seg, dataLen, ns, pk, pkLen, quiet) || ns == "Exif" ||
        !isXmpPacket(pk, pkLen)) {
      if (log.verbose()) log.logInfo("Not an XMP packet.");
      out.appendChar(0xFF);
      out.appendChar(0xE1);
      out.append(lenBytes, 2);
      out.append(seg, dataLen);
      continue;
    }
    _vnXmpItem* it = cursor < items.size() ? items[cursor].get() : nullptr;
    // The cursor moves on for a removed item too; its segment is left out simply because nothing
    // has been written for it yet.
    ++cursor;
    if (!it || it->removed) continue;
    renderOrStored(*it);
    // Uses the name found in this segment, not the standard one, so a packet keeps the namespace
    // it was stored under.
    if (!appendSegment(out, 0xE1, ns, it->packet,
                       "New XMP segment is too large.  JPG segments are 64K maximum.", log))
      return false;
  }
  // pos stands just past the start-of-scan or end-of-image code, so the scan header, the image
  // data and any trailing bytes are copied unchanged.
  return out.append(d + pos, n - pos);
}

// ---- Container ----

bool XmpContainer::isTiffData(const DataBuffer& b) {
  if (b.getSize() < 8) return false;
  const unsigned char* d = b.getData();
  if (d[0] == 'I' && d[1] == 'I') return d[2] == 42 && d[3] == 0;
  if (d[0] == 'M' && d[1] == 'M') return d[2] == 0 && d[3] == 42;
  return false;
}

bool XmpContainer::loadBytes(const DataBuffer& bytes, bool tiffByName, bool jpegByName,
                             LogBase& log) {
  // The content outranks the name, so TIFF bytes in a file named .jpg go to the TIFF walker. A
  // JPEG is recognized by name alone.
  if (isTiffData(bytes) || tiffByName) {
    _vnTiff tiff;
    return tiff.loadTiff(bytes, items, log);
  }
  if (jpegByName) {
    _vnJpeg jpeg;
    return jpeg.loadJpeg(bytes, items, log);
  }
  log.logError("Unrecognized file type");
  log.logData("filename", sourceName.c_str());
  return false;
}

bool XmpContainer::xmpLoadFile(const char* path, LogBase& log) {
  LogContextExitor ctx(log, "xmpLoadFile");
  items.clear();
  // The name is kept after the load because a save reads the file again through it.
  sourceName = trim(path);
  loadedFromFile = false;
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, sourceName.c_str(), &log)) {
    items.clear();
    sourceName.clear();
    return false;
  }
  std::string l = lower(sourceName);
  bool jpeg = endsWith(l, ".jpg") || endsWith(l, ".jpeg");
  bool tiff = endsWith(l, ".tif") || endsWith(l, ".tiff");
  if (isTiffData(bytes))
    log.logInfo("Loading a TIFF file...");
  else if (jpeg)
    log.logInfo("Loading a JPEG file...");
  if (!loadBytes(bytes, tiff, jpeg, log)) return false;
  // Set only once the load has succeeded; it tells a save to read the file again instead of using
  // the kept bytes.
  loadedFromFile = true;
  return true;
}

bool XmpContainer::loadFromBuffer(const DataBuffer& bytes, const char* fileType, LogBase& log) {
  items.clear();
  // For a buffer the source name holds the type word, not a path: " JPG " becomes "jpg", which the
  // comparisons below and in sourceForSave expect.
  sourceName = lower(trim(fileType));
  loadedFromFile = false;
  keptData.clear();
  // A save starts from these bytes, since there is no file to go back to.
  keptData.appendDb(bytes);
  bool jpeg = sourceName == "jpg" || sourceName == "jpeg";
  bool tiff = sourceName == "tif" || sourceName == "tiff";
  LogContextExitor ctx(log, "loadTiff", log.verbose() && isTiffData(bytes));
  return loadBytes(bytes, tiff, jpeg, log);
}

bool XmpContainer::writeBytes(const DataBuffer& src, bool tiffByName, bool jpegByName,
                              DataBuffer& out, LogBase& log) {
  // The same order of choice as in loadBytes, so an image is written by the walker that read it.
  if (isTiffData(src) || tiffByName) {
    _vnTiff tiff;
    return tiff.writeTiff(src, out, items, log);
  }
  if (jpegByName) {
    _vnJpeg jpeg;
    return jpeg.writeJpeg(src, out, items, log);
  }
  log.logError("Unrecognized file type");
  log.logData("filename", sourceName.c_str());
  return false;
}

bool XmpContainer::sourceForSave(DataBuffer& fileBytes, const DataBuffer*& src, bool& tiff,
                                 bool& jpeg, LogBase& log) {
  std::string l = lower(sourceName);
  // src points either at the kept bytes or at the caller's fileBytes, so fileBytes must outlive
  // its use.
  src = &keptData;
  if (loadedFromFile) {
    // The file is read again: the packets were taken from it, the image is copied from it.
    log.logData("xmpSourceFile", sourceName.c_str());
    if (!loadFileUtf8(fileBytes, sourceName.c_str(), &log)) {
      log.logError("Failed to open XMP source file.");
      return false;
    }
    src = &fileBytes;
    jpeg = endsWith(l, "jpg") || endsWith(l, "jpeg");
    tiff = endsWith(l, "tif") || endsWith(l, "tiff");
  } else {
    log.logData("xmpFileType", sourceName.c_str());
    jpeg = l == "jpg" || l == "jpeg";
    tiff = l == "tif" || l == "tiff";
  }
  if (src->getSize() == 0) {
    log.logError("No image is loaded: load a JPEG or TIFF file before saving.");
    return false;
  }
  return true;
}

bool XmpContainer::xmpWriteFileAndClose(const char* outputPath, LogBase& log) {
  LogContextExitor ctx(log, "xmpWriteFileAndClose");
  std::string target = trim(outputPath);
  // The file goes where its path reached when the call began, before the
  // loaded file is read again.
  const TargetStart start = OutputFile::lookAtStart(target.c_str());
  DataBuffer fileBytes;
  const DataBuffer* src = nullptr;
  bool jpeg = false, tiff = false;
  if (!sourceForSave(fileBytes, src, tiff, jpeg, log)) return false;
  log.logDataBool("isTiff", isTiffData(*src));
  DataBuffer out;
  if (!writeBytes(*src, tiff, jpeg, out, log)) return false;
  // Written beside the target and renamed over it when complete (the target may be the
  // source file itself: its bytes are in memory by now).
  return writeWholeFileBeside(target.c_str(), nullptr, 0, out.getData(), out.getSize(),
                              BesideTarget::Mode::kReplace, &log, nullptr, 0, &start);
}

bool XmpContainer::saveToBuffer(DataBuffer& out, LogBase& log) {
  // The output is emptied first, so it stays empty when the save fails.
  out.clear();
  DataBuffer fileBytes;
  const DataBuffer* src = nullptr;
  bool jpeg = false, tiff = false;
  if (!sourceForSave(fileBytes, src, tiff, jpeg, log)) return false;
  DataBuffer built;
  if (!writeBytes(*src, tiff, jpeg, built, log)) return false;
  keptData.clear();
  // The copy is made before out takes the data over. The next save of a buffer then starts from
  // the result of this one.
  keptData.appendDb(built);
  out.takeData(built);
  return true;
}

bool XmpContainer::markRemoved(int index, LogBase& log) {
  LogContextExitor ctx(log, "markRemoved");
  if (index < 0 || index >= numItems()) {
    log.logError("No XMP at this index");
    log.logDataInt("index", index);
    return false;
  }
  // The item is only flagged, because the writers need it to know which packet of the source to
  // leave out. Erasing it would also shift the indexes of the items after it.
  items[static_cast<size_t>(index)]->removed = true;
  return true;
}

void XmpContainer::markAllRemoved() {
  // No null test is needed, since appendItem refuses null and the loaders add only items they
  // made. Packets appended after this call are not affected.
  for (auto& it : items) it->removed = true;
}

ClsXml* XmpContainer::getEmbeddedXml(int index, LogBase& log) {
  if (index < 0 || index >= numItems()) {
    log.logError("No XMP at this index");
    log.logDataInt("index", index);
    return nullptr;
  }
  _vnXmpItem& it = *items[static_cast<size_t>(index)];
  // The packet is parsed on the first request and the document stays with the item, so later saves
  // render the packet from it.
  if (!it.parseXml(log) || !it.xml) return nullptr;
  return it.xml->GetSelf();
}

}  // namespace varnok
