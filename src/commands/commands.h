// The entry points of the seventeen task commands: each decodes its keys and forwards to
// its body.
#pragma once

#include <string_view>

#include "commands/command_args.h"
#include "commands/dispatcher.h"

namespace quarlane::commands {

using EntryPoint = Task<CommandResult> (*)(CommandContext, CommandArgs&);

// The entry point of a task command, or nullptr for other names (cancel_transfers too).
EntryPoint entry_point(std::string_view name);

}  // namespace quarlane::commands
