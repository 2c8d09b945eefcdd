// Discovery records of the phone link: what the UDP responder accepts as a
// question and answers, and what the DNS-SD registration carries.
//
//   question  a datagram whose text up to its first NUL byte (or its end) is
//             exactly "Tavro"; a datagram that fills the 256-byte receive
//             buffer is never one
//   answer    "port:" <port> ";" <computer name>, no terminator
//   DNS-SD    type "_vendrix_tavro._tcp.", TXT record of the one string
//             "#<port>", instance name "<computer name> - Tavro #<index + 1>"
//             when several copies of the program run
//
// Plain C++ without platform headers: it reads datagrams from anyone on the
// network and is built natively for fuzzing too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kDiscoveryBufferSize = 256;
constexpr const char kDiscoveryQuestion[] = "Tavro";
constexpr const char kServiceType[] = "_vendrix_tavro._tcp.";

bool IsDiscoveryRequest(const uint8_t* datagram, size_t size);
std::string DiscoveryReply(unsigned port, const std::string& computerName);
// One TXT string "#<port>" in TXT form: a length byte, then the text.
std::string ServiceTxtRecord(unsigned port);
// "<computer name> - Tavro #<index + 1>"; the name is passed through as given
// (the caller gives UTF-8).
std::string ServiceInstanceName(const std::string& computerName, int instanceIndex);
