// The one place where the lower layers are given the higher-layer services
// they reach through an interface: the charset engine of the core's texts,
// the clock of its file log, the task ids of its tasks, the writer of the
// files its logs save, the DNS cache its global settings empty, the copies
// of the logs' LastJsonData records, the TLS
// engine of connections, the SSH transport of tunnelled connections, the
// PuTTY key reader of the generic key loaders, the PKCS#12 reader and writer
// of the certificate layer, the SharePoint sign-in of the HTTP client and the
// HTTP poster of time-stamp requests. The Python module's initialisation calls
// it; a C++ program that links the static library calls it before using the
// library. Calling it again changes nothing.
#pragma once

namespace varnok {

void wireSeams();

}  // namespace varnok
