/* A stand-in for the TLS library that has ten of its eleven entries:
 * sslGenerateCertificate is missing. */
#define ENTRY __attribute__((visibility("default")))
/* Stateless stubs with fixed answers, exported so that the binding test can look them up by name;
   that test expects the library to be refused with the absent entry named, so adding it here would
   make the test fail. */
ENTRY unsigned sslInitSession(int socket, char* message) { (void)socket; (void)message; return 0; }
ENTRY unsigned sslAcceptSession(int socket, char* message) { (void)socket; (void)message; return 0; }
ENTRY void sslFreeSession(unsigned session) { (void)session; }
ENTRY int sslSend(unsigned session, const void* data, int length) { (void)session; (void)data; return length; }
ENTRY int sslRecv(unsigned session, void* buffer, int capacity) { (void)session; (void)buffer; (void)capacity; return -1; }
ENTRY int sslDataPending(unsigned session) { (void)session; return 0; }
ENTRY int sslInitLib(void) { return 1; }
ENTRY int sslTermLib(void) { return 1; }
ENTRY int sslServerCertExists(void) { return 0; }
ENTRY int sslSignedCertExists(void) { return 0; }
