// The branch of the send API that announces an MMS message lying on a web
// server (MMSURL) or a notification given as header text
// (MMSNotificationHeaders): the message is fetched and checked (unless
// MMSURLValidate turns that off), an m-notification-ind is built from it or
// compiled from the header text by oxelpack, and the WAP push around it goes
// to every recipient through the push delivery that the WAP push API uses
// (binary SMS, a datagram to an IP recipient, or a push proxy job).
#pragma once

#include <cstdint>

#include "gateway/web/sendparams.h"

void SendMMSNotification(SendContext* ctx);

// True when the URL's host is this machine (a loopback or an own address,
// by name or number) and its port (80 for http, 443 for https when none is
// written) is one of the given non-zero ports: a fetch of it would reach the
// gateway's own web server from a local address.
bool UrlNamesLocalPort(const char* url, uint16_t port_a, uint16_t port_b);
