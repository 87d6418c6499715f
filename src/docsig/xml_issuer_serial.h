// The issuer-and-serial forms of a certificate that signatures name it by.
#pragma once

#include <string>

namespace varnok {

class DataBuffer;
class VarnokX509;

// The DER of IssuerSerial (RFC 5035): SEQUENCE { GeneralNames holding the
// issuer as a directoryName, serialNumber }.
bool buildIssuerSerial(const VarnokX509& cert, DataBuffer& out);
// The serial number in decimal.
std::string serialDecimal(const VarnokX509& cert);

}  // namespace varnok
