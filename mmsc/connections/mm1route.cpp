/*
 * Builds the HTTP header block for posting an MMS PDU, and posts a request through a gateway with
 * the functions of the WSP library. PostMm1ViaGateway looks up its three entry points before it
 * opens a socket, then connects, posts, disconnects and closes in that order. One session buffer
 * links the three library calls. Only with Answered does the caller receive a response, which it
 * then owns and releases with GWfree.
 */
#include "mmsc/connections/mm1route.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/sockets.h"
#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/routehttptext.h"
#include "platform/wsp/oxelwsp.h"
#include "store/binders.h"

std::string BuildMm1HeaderBlock(const Mm1HeaderInput& in) {
  // The slash is added here, so Path comes without one: "x" gives "POST /x". With a gateway the
  // request line names the whole URL instead.
  std::string block = in.GatewayUrl.empty() ? "POST /" + HeaderLineValue(in.Path) + " HTTP/1.1\r\n"
                                            : "POST " + HeaderLineValue(in.GatewayUrl) + " HTTP/1.1\r\n";
  block += RouteAuthorizationLine(in.UserName, in.Password);
  block += "Host: " + HeaderLineValue(in.HostPort) + "\r\n";
  block += "Content-Length: " + std::to_string(in.ContentLength) + "\r\n";
  block += "Content-Type: application/vnd.wap.mms-message\r\n";
  block += "Accept: application/vnd.wap.mms-message\r\n";
  if (!in.GatewayUrl.empty()) block += "Cache-Control: No-Cache\r\n";
  if (!in.UserAgent.empty()) block += "User-Agent: " + HeaderLineValue(in.UserAgent) + "\r\n";
  if (!in.Profile.empty()) block += "x-wap-profile: " + HeaderLineValue(in.Profile) + "\r\n";
  block += RouteExtraHeaderLines(in.ExtraHeader);
  // The empty line ends the headers, so extra lines must come before it and the ContentLength
  // octets of body directly after.
  block += "\r\n";
  return block;
}

std::string Mm1GatewayUrl(const char* server) {
  std::string text = server ? server : "";
  return text.find("://") != std::string::npos ? text : "http://" + text;
}

Mm1GatewayResult PostMm1ViaGateway(const std::string& gateway, const std::string& connect_lines,
                                   const std::string& request, const std::string& profile, char** response,
                                   uint32_t* response_length) {
  *response = nullptr;
  *response_length = 0;
  if (!LoadWSPLibrary()) return Mm1GatewayResult::NoLibrary;
  auto connect = reinterpret_cast<decltype(&::WSPConnect)>(OxelwspEntryAddress(kWSPConnect));
  auto post = reinterpret_cast<decltype(&::WSPRequest)>(OxelwspEntryAddress(kWSPRequest));
  auto disconnect = reinterpret_cast<decltype(&::WSPDisconnect)>(OxelwspEntryAddress(kWSPDisconnect));
  if (!connect || !post || !disconnect) return Mm1GatewayResult::NoLibrary;
  // The scheme picks the transport: "http:" in any letter case uses a stream socket, anything else
  // datagrams.
  bool tcp = strncasecmp(gateway.c_str(), "http:", 5) == 0;
  int sock = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (sock < 0) return Mm1GatewayResult::NoSocket;
  BindLocalAddress(sock, 0);
  // Must live until disconnect has returned, since all three calls use it.
  std::vector<char> session(4096, 0);
  if (!connect(sock, gateway.c_str(), connect_lines.c_str(), session.data(), profile.c_str())) {
    // Without a session there is nothing to disconnect; only the socket is closed.
    close(sock);
    return Mm1GatewayResult::ConnectFailed;
  }
  int answered = post(sock, gateway.c_str(), session.data(), request.data(), static_cast<uint32_t>(request.size()),
                      response, response_length, profile.c_str());
  if (answered) DumpPacket("SendRouteBatch", *response, *response_length);
  disconnect(sock, gateway.c_str(), session.data(), profile.c_str());
  close(sock);
  // Both conditions are needed: an answer without a buffer counts as none, and a buffer left by a
  // failed post is freed here so the caller need not.
  if (!answered || !*response) {
    if (*response) GWfree(*response);
    *response = nullptr;
    *response_length = 0;
    return Mm1GatewayResult::NoAnswer;
  }
  return Mm1GatewayResult::Answered;
}
