#pragma once

// How a text message is split into parts on the network, as the gateway
// splits it: GSM-7 when every character is in the GSM 03.38 default alphabet
// or its extension table (an extension character takes two septets), else
// UCS-2 (a character outside the Basic Multilingual Plane takes two units).
// One part holds 160 septets or 70 units; a longer message goes in parts of
// 153 or 67, and an escape pair or a surrogate pair is never split between
// two parts. Plain C++, so that the gateway emulator counts the same way.

#include <string>
#include <vector>

namespace segments {

// Septets of a character in the GSM 03.38 default alphabet: 1 for the basic
// table, 2 for the extension table (escape + character), 0 when it has none.
inline int gsmSeptets(char32_t c)
{
    static const std::u32string basic =
        U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
        U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
    static const std::u32string extension = U"\f^{}\\[~]|€";
    if (basic.find(c) != std::u32string::npos)
        return 1;
    if (extension.find(c) != std::u32string::npos)
        return 2;
    return 0;
}

struct Count
{
    bool gsm7 = true;
    int characters = 0; // code points
    int units = 0;      // septets (GSM-7) or UTF-16 units (UCS-2)
    int parts = 0;      // 0 for an empty message
};

inline Count count(const std::u32string& text)
{
    Count c;
    c.characters = int(text.size());
    std::vector<int> units;
    units.reserve(text.size());
    for (const char32_t ch : text) {
        const int septets = gsmSeptets(ch);
        if (septets == 0)
            c.gsm7 = false;
        units.push_back(septets);
    }
    if (!c.gsm7)
        for (size_t i = 0; i < text.size(); ++i)
            units[i] = text[i] > 0xFFFF ? 2 : 1;
    for (const int u : units)
        c.units += u;
    const int single = c.gsm7 ? 160 : 70;
    const int part = c.gsm7 ? 153 : 67;
    if (c.units == 0)
        return c;
    if (c.units <= single) {
        c.parts = 1;
        return c;
    }
    c.parts = 1;
    int used = 0;
    for (const int u : units) {
        if (used + u > part) {
            ++c.parts;
            used = 0;
        }
        used += u;
    }
    return c;
}

} // namespace segments
