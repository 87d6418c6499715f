// What the file layer gives the core through the interfaces the core declares
// (called from wireSeams).
#pragma once

namespace varnok {

// The writer of the files the core's logs save (core/log_file_writer.h).
void registerLogFileWriter();

}  // namespace varnok
