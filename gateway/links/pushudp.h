// The UDP listener for WAP push datagrams sent straight to the gateway (port
// 2948, [SMSGW] ListenMMSNotificationIP): each datagram becomes an SMS-IN
// file addressed to the push port, which the inbound SMS threads take as an
// MMS notification. Only sources in [SMSGW] MMSNotificationIPAllow (a mask
// list; empty allows any) are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t kMMSNotificationUdpPort = 2948;

// The SMS-IN text of one datagram: "[SMS-IN]", "Sender=IPNotify",
// "UDH=0605040B8423F0", "DCS=4", "Data=<upper-case hex>", each CR LF ended.
std::string FormatWAPPushPacketFile(const uint8_t* data, uint32_t length);

// Writes one datagram received from source (dotted address) as an "in" file
// of SMS-IN, when the source is allowed. Returns 1 when written.
int ProcessWAPPushPacket(const char* source, const uint8_t* data, uint32_t length);

// Receives one datagram from the bound UDP socket (waiting for it) and
// passes it on. Returns 0 when the socket failed, else 1.
int ReceiveWAPPushDatagram(int sock);

// Thread entry: receives datagrams until shutdown; the socket is closed by
// StopMMSNotificationListener.
void ThreadReceiveWAPPushUDP(int sock);

// With ListenMMSNotificationIP on: binds UDP port 2948 on every address and
// starts the thread. Returns 1 when listening (or off), 0 when the port
// could not be bound.
int StartMMSNotificationListener();
// Ends the listener: its socket is shut down so the thread's wait returns.
void StopMMSNotificationListener();
