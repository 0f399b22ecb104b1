// The entries that liboxellink.so exports (named in oxellink.map).
