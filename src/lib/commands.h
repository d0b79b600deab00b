// The entry points of the seventeen task commands: each decodes its keys and forwards to
// its body.
#pragma once

#include <string_view>

#include "lib/command_args.h"
#include "lib/dispatcher.h"

namespace quarlane::lib {

using EntryPoint = Task<CommandResult> (*)(CommandContext, CommandArgs&);

// The entry point of a task command, or nullptr for other names (cancel_transfers too).
EntryPoint entry_point(std::string_view name);

}  // namespace quarlane::lib
