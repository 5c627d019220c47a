// The steps of the commit, the same on every system, over what each does
// to a name in the output's folder (output_file.h).

#include <cerrno>

#include "output/output_file.h"
#include "output/signal_removal.h"
#include "stream/platform.h"

namespace velmo {

namespace {

// The old file is under its name alone again: its second name dropped, or,
// where it was moved, moved back.
void put_back(OutputFile& output, const char* name) {
    if (!output.kept) return;
    if (kept_as_second_name) {
        remove_in_folder(output, output.kept_name.data());
    } else {
        rename_in_folder(output, output.kept_name.data(), name);
    }
    output.kept = false;
}

}  // namespace

CommitStep commit_output(OutputFile& output, const std::string& path, const FileIdentity* input) {
    if (output.in_place) return CommitStep::done;
    if (!name_temporary(output)) return CommitStep::failed;
    const char* name = target_name(output, path);
    // the name may have come to lead to the input since the output was opened
    if (names_input(output, name, input)) return CommitStep::input_named;
    if (!keep_old(output, name)) return CommitStep::failed;
    if (!rename_in_folder(output, output.temporary.data(), name)) {
        const int error = errno;  // the rename's, for its message
        put_back(output, name);
        errno = error;
        return CommitStep::failed;
    }
    unregister_removal(output.removal_slot);
    output.removal_slot = -1;
    output.temporary[0] = '\0';
    return CommitStep::done;
}

void undo_output(OutputFile& output, const std::string& path) {
    if (output.in_place) return;
    const char* name = target_name(output, path);
    if (output.kept) {
        rename_in_folder(output, output.kept_name.data(), name);
        output.kept = false;
    } else {
        remove_in_folder(output, name);
    }
}

void free_kept(OutputFile& output) {
    if (!output.kept) return;
    remove_in_folder(output, output.kept_name.data());
    output.kept = false;
}

void discard_output(OutputFile& output) {
    const int error = errno;  // the failure's, for its message
    if (output.descriptor >= 0 && !output.in_place) close_descriptor(output.descriptor);
    output.descriptor = -1;
    output.unnamed = false;
    if (output.temporary[0] != '\0') {
        const HeldSignals previous = hold_signals();
        remove_in_folder(output, output.temporary.data());
        unregister_removal(output.removal_slot);
        output.removal_slot = -1;
        output.temporary[0] = '\0';
        release_signals(previous);
    }
    errno = error;
}

}  // namespace velmo
