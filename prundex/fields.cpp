/*
 * Looks up a dictionary field by name, and moves 16- and 32-bit integers between record bytes and
 * host values, low byte first whatever the host's own order.
 */
#include "prundex/fields.h"

#include <cstring>

const pfield *find_field(const field_list &fields, const char *name)
{
    for (const pfield &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

int16_t get16(const unsigned char *p)
{
    // Bytes FE FF make 0xFFFE, which the signed cast turns into -2.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t get32(const unsigned char *p)
{
    // Widened before shifting: a byte of 0x80 or more shifted by 24 would overflow an int.
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void put16(unsigned char *p, int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

void put32(unsigned char *p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xff);
}
