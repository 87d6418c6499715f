#include "platform/code_pages.h"

namespace varnok::platform {

namespace {
constexpr unsigned int kAnsiCodePage = kCodePageWindows1252;
constexpr unsigned int kOemCodePage = kCodePageOem437;
}  // namespace

unsigned int ansiCodePage() { return kAnsiCodePage; }
unsigned int oemCodePage() { return kOemCodePage; }

}  // namespace varnok::platform
