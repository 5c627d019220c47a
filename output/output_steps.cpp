// The steps of opening and committing an output, the same on every system,
// over what each does to look at a path and to a name in the output's
// folder (output_file.h).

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

int divert_standard_output(const std::string& output_path) {
    if (output_path != standard_output_name) {
        const FileFacts out = facts_of_descriptor(1);
        const FileFacts named = facts_of_path(output_path.c_str());
        if (!out.known || !named.known) return -1;
        if (!(out.identity == named.identity) || out.null_device) return -1;
    }
    return take_standard_output();
}

OpenResult open_output(OutputFile& output, OutputFolders& folders, const std::string& path,
                       int standard_output, const FileIdentity* input, bool files_only) {
    output = OutputFile{};
    if (standard_output >= 0) {
        output.descriptor = standard_output;
        output.in_place = true;
        return OpenResult::opened;
    }
    // "-" names standard output only, which could not be had
    if (path == standard_output_name) return OpenResult::uncreatable;

    const OutputPath at = look_at_output(folders, path, input);
    if (at.input) return OpenResult::input_named;
    if (at.exists && !at.regular) {
        return files_only ? OpenResult::not_a_file : open_in_place(output, path);
    }
    // a path that cannot be looked at fails to open as it always has
    if (!at.exists && (at.error != ENOENT || at.folder < 0)) {
        return files_only ? OpenResult::uncreatable : open_in_place(output, path);
    }
    return open_temporary(output, folders, path, at, files_only);
}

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
