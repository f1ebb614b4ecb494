/*
 * Lets an environment variable override a numeric default; text that is set but not numeric gives
 * 0, not def.
 */
#pragma once
#include <cstdlib>
inline double tuneDev(const char* name, double def)
{
    const char* v = std::getenv(name);
    return v ? std::atof(v) : def;
}
