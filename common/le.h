// le.h - little-endian fields of file bytes: the one set of get/put helpers.
//
// Every file this system reads or writes (dictionaries, data slots, index
// nodes, the lock file, note blocks, the log, the bar-graph file) keeps its
// numbers little-endian, 16-bit or 32-bit, signed.  Code reads and writes them
// through these four, never through a struct cast over the bytes.
//
// The header depends on nothing but <cstdint>, so every layer may include it,
// from platform/ up to the tools: it is no part of any one of them.
//
// le_get16 and le_get32 read 2 and 4 bytes at p; le_put16 and le_put32 write
// them.  le_put16 keeps the low 16 bits of v, so a value of -1 and one of
// 65535 give the same bytes FF FF.
#ifndef COMMON_LE_H
#define COMMON_LE_H

#include <cstdint>

inline int16_t le_get16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline int32_t le_get32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

inline void le_put16(unsigned char* p, int v) {
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

inline void le_put32(unsigned char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>((u >> 8) & 0xff);
    p[2] = static_cast<unsigned char>((u >> 16) & 0xff);
    p[3] = static_cast<unsigned char>(u >> 24);
}

#endif
