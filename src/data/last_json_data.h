// The LastJsonData record of a log: a JsonObject made on first use and kept by the log
// (LogBase::m_lastJsonData, released by LogBase::clearLastJsonData). These work on it with
// the JSON object engine; paths are the JSON object's dotted paths.
#pragma once

namespace varnok {

class ClsJsonObject;
class LogBase;
class StringBuffer;

// The record, made on first use (null only when memory runs out).
ClsJsonObject* getLastJsonData(LogBase& log);
// The record's JSON text appended to out; nothing when there is no record.
void emitLastJsonData(LogBase& log, StringBuffer& out);
// A new reference to a copy of the record.
ClsJsonObject* cloneLastJsonData(LogBase& log);
bool updateLastJsonString(LogBase& log, const char* path, const char* text);
bool updateLastJsonInt(LogBase& log, const char* path, int value);
bool updateLastJsonBool(LogBase& log, const char* path, bool value);
// The same at path + "." + name; path is left as it was.
bool updateLastJsonStringAt(LogBase& log, StringBuffer& path, const char* name, const char* text);
bool updateLastJsonIntAt(LogBase& log, StringBuffer& path, const char* name, int value);
// The record's I, J and K indexes (the [i], [j], [k] of its paths).
void setLastJsonI(LogBase& log, int i);
void setLastJsonJ(LogBase& log, int j);
void setLastJsonK(LogBase& log, int k);

// Gives ClsBase::LastJsonData its copies (core/last_json_copier.h); called from wireSeams.
void registerLastJsonCopier();

}  // namespace varnok
