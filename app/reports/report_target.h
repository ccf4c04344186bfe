#pragma once
// Where each --report is written, and how, so that a report is never seen
// half written and the one there before stands until the new one is whole:
//
// - a file, or a name where nothing is yet: the report is written whole
//   under a name of its own in the file's folder, and renamed over it
//   (through a symbolic link, in the folder of the file it leads to, so the
//   link stays a link); such names that runs killed while they wrote left
//   there are removed once their process is gone. Where that folder takes
//   no new file, or lets none be renamed over the file there (another
//   user's, in a sticky folder), that file is written over in place, in
//   one write, and cut to the new length after, so that it holds a whole
//   report at every moment;
// - standard output, a FIFO, a device: written straight, once.
//
// Each is opened, or its folder tried, at once, so that a bad path is found
// before the line is touched; a FIFO nobody reads yet is waited for, the
// run's ending still ending the wait (pc/output_file.h). Two reports are
// one file when their files are one (device and inode), whatever names
// them: --report /dev/stdout is standard output, as --report json is.
#include <sys/types.h>

#include <list>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/options.h"
#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/output_file.h"

namespace app {

// The file a report goes to: its device and inode, or for one yet to be
// made, its folder's and its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const FileIdentity&) const = default;
};

class ReportTarget {
public:
    // Throws SystemError, and RunEnded when the run ends while a FIFO
    // waits for its reader.
    ReportTarget(const ReportRequest& request, const pc::EndWatch& until);
    ReportTarget(const ReportTarget&) = delete;
    ReportTarget& operator=(const ReportTarget&) = delete;

    // Writes the document whole in the target's format and puts it in place.
    // False when it could not be (a full disk, a reader gone, a folder
    // gone), with errno set; a report that was there then stands. A write
    // that blocks ends at a signal `until` sees (EINTR; pc/blocking_write.h).
    bool write(const nlohmann::json& document, const pc::EndWatch& until);
    // Whether a burn-in's checkpoints are written here too: a file; not
    // standard output, a FIFO or a device, which take one report, at the
    // end.
    bool takes_checkpoints() const;
    bool on_standard_output() const;
    const FileIdentity& file() const { return m_file; }
    // The --report as given, for a message.
    const std::string& given() const { return m_given; }
    // What the report goes to, for a message: the file, or standard output.
    const std::string& name() const { return m_name; }

private:
    enum class Place { standard_output, renamed, in_place, straight };
    void prepare_renamed(bool exists);
    bool write_renamed(const std::string& text, const pc::EndWatch& until);
    bool write_in_place(const std::string& text);

    ReportFormat m_format;
    Place m_place = Place::standard_output;
    std::string m_given;
    std::string m_name;
    std::string m_final; // the file renamed over (or rewritten in place)
    pc::Fd m_fd;         // a FIFO's, a device's, or a file's rewritten in place
    FileIdentity m_file;
};

// Every --report of a run, each opened at once (in the order given).
class Reports {
public:
    // Throws SystemError (a bad path, two reports in one file, standard
    // output closed) and RunEnded (see ReportTarget). `until` sees the
    // signals that `ending` is posted.
    Reports(const Options& options, const pc::EndWatch& until, const pc::Ending& ending);
    bool empty() const { return m_targets.empty(); }
    // A report has standard output's file: the screen and the summary
    // rows go to standard error then.
    bool on_standard_output() const;
    // Writes the document to each; when one fails, says so on standard
    // error. A write that blocks ends at a signal. Whether all were written
    // whole.
    bool write(const nlohmann::json& document);
    // Whether any report takes a burn-in's checkpoints.
    bool take_checkpoints() const;
    // A burn-in's checkpoint (burn_in_checkpoint) to each report that takes
    // them; one that cannot be put in place is tried again at the next,
    // and the report at the end tells.
    void checkpoint(const nlohmann::json& document);

private:
    std::list<ReportTarget> m_targets;
    pc::EndWatch m_until;
    const pc::Ending& m_ending;
};

} // namespace app
