// Each unit test binary links one layer's library and those below it, and
// gives the lower layers the services of its own layers before any test
// runs, as a program does through wireSeams(): the charset engine of the
// core's texts, the clock of its file log, the task ids of its tasks, the
// writer of the files its logs save, the copies of its LastJsonData records.
#ifdef VARNOK_WITH_crypto
#include "crypto/random.h"
#endif
#ifdef VARNOK_WITH_fileio
#include "fileio/fileio_seams.h"
#endif
#ifdef VARNOK_WITH_data
#include "data/last_json_data.h"
#endif
#include "text/text_seams.h"

namespace {

bool registerLayerSeams() {
  varnok::registerTextCodec();
  varnok::registerLogLineClock();
#ifdef VARNOK_WITH_crypto
  varnok::registerTaskIds();
#endif
#ifdef VARNOK_WITH_fileio
  varnok::registerLogFileWriter();
#endif
#ifdef VARNOK_WITH_data
  varnok::registerLastJsonCopier();
#endif
  return true;
}

[[maybe_unused]] const bool kRegistered = registerLayerSeams();

}  // namespace
