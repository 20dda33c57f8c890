// The registered transports and the resource-name parser over their
// grammars (disjoint: the order of the list does not decide a name).
#pragma once

#include <visa.h>

#include <span>
#include <string_view>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

std::span<const TransportEntry* const> transports();

// VI_SUCCESS and *out filled (out->transport the entry whose grammar matched),
// or VI_ERROR_INV_RSRC_NAME. A name whose canonical form would not fit
// VI_FIND_BUFLEN is refused.
ViStatus parseResourceName(std::string_view text, ResourceName* out);

}  // namespace kelox::visa
