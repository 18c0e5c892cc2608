#pragma once
// Profiles on the command line: -P NAME applies the options saved as profile NAME where it
// stands, --save-profile NAME saves the options of a command line, --profiles lists them.
// The file itself is framework/ProfileFile.h; what its keys may be and which values they
// take is the option table's (app/CommandLine.h): a key is a long option name that a
// profile can hold (an option of the runs -P goes with, but not the profile options
// themselves, --help or --version), "device" for DEVICE, or a macro key (f1…f12,
// fN-repeat, fN-label). A switch's value is true or false (also yes/no, on/off, 1/0).

#include "app/CommandLine.h"
#include "framework/ProfileFile.h"

#include <QString>
#include <QStringList>

#include <ctime>
#include <optional>
#include <variant>

namespace commtest {

// The program's command line with its profiles applied: the options of each -P NAME stand
// where it stands, so later ones override them; a profile's "device" is DEVICE unless the
// command line names one; options a profile holds that the run does not take (--live under
// --pipe) are left out; a profile's log value is expanded (expandLogName, at now). The
// profiles file at path is read only when -P or --save-profile is given. A missing
// profile, a bad file, key or value, a key given twice that does not repeat on the command
// line, and a log value that expands to a name with a control character (%n, %t) are one
// line naming file, line and key, what the file holds escaped. With
// --save-profile the result's savedOptions are the run's options as given (the last of an
// option that does not repeat; log values unexpanded, DEVICE as "device").
std::variant<CommandLine, CommandLineError> parseWithProfiles(const QStringList& arguments, const QString& path,
                                                              std::time_t now);

// Every entry of profile name checked as the command line checks it (keys, values, macros,
// "given twice" for the second of a key that does not repeat); the first problem, nullopt
// when it is good or does not exist.
std::optional<ProfileProblem> checkProfile(const ProfileFile& file, const QString& name);

// --profiles: one line a profile, "NAME  --baudrate 115200 … DEVICE  [F1 F2]" (the
// options as a shell would take them), or the first bad profile's problem.
std::variant<QString, ProfileProblem> profileListing(const ProfileFile& file);

// Writes options.savedOptions as profile options.saveProfile into the file at path (its
// macros, the other profiles and the comments stay). The reason when it failed.
std::optional<QString> saveOptionsAsProfile(const CommandLine& options, const QString& path);

// A log file name from a profile: a leading "~/" becomes home's folder, and %-patterns
// are expanded with the time when as strftime does (%Y%m%d-%H%M%S, %% for %).
QString expandLogName(const QString& pattern, const std::tm& when, const QString& home);

}  // namespace commtest
