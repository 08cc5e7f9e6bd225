#ifndef LUMETRA_DEVICE_INSTRUMENTIDENTITY_H
#define LUMETRA_DEVICE_INSTRUMENTIDENTITY_H

#include <cstddef>

// Corvane's RQ-14 and TL-22 accept only discrete IF bandwidth steps. Both texts are compared
// case-free after trimming white space; empty texts never match.
bool isCorvaneInstrumentIdentity(const char *manufacturer, std::size_t manufacturerLength, const char *model,
                                 std::size_t modelLength);

#endif
