// Pieces of the doctor report shared by its files and its tests: tolerant
// readers of the status reply and the checks. Internal to agent/shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/shared/doctor_report.h"
#include "core/state/loader.h"
#include "core/state/redactor.h"

namespace ferrolune::doctor::detail {

// A member of an object, or nothing when `object` is none, not an object or
// lacks the key.
const json::Value* member(const json::Value* object, std::string_view key);
std::optional<std::string> string_of(const json::Value* v);
std::optional<bool> bool_of(const json::Value* v);
// A non-negative integer.
std::optional<uint64_t> u64_of(const json::Value* v);

inline constexpr uint64_t kLowSpace = 2'147'483'648;  // 2^31 bytes
inline constexpr uint64_t kLogsLimit = 52'428'800;    // 50 MiB
inline constexpr uint64_t kBackupOverdue = 259'200;   // 3 days
inline constexpr uint64_t kCheckOverdue = 1'209'600;  // 14 days

// "Disk space" for the free bytes of the state folder's volume; none when
// they can't be told.
Check disk_space_check(std::optional<uint64_t> free_bytes);
// Who says a pass failed for want of room on the backup's disk: a running
// agent, which waits for room and saves once there is some, or, with no
// agent, the note the last pass left, after which the person runs the
// backup again.
enum class RoomWanted { kNo, kAgentWaits, kLastPass };
// "Backup disk" for the free bytes of the disk that holds the backup folder
// (`place`): full only when a pass failed for want of room (`wanted`) and
// this disk is the one that is low; otherwise low below kLowSpace, with how
// much is free, or room. Free bytes that can't be told are room.
Check backup_disk_words(const std::string& place, std::optional<uint64_t> free_bytes,
                        RoomWanted wanted);
// Whether the agent's status says it waits for room on a full disk: the
// last pass (or opening the backup) failed for want of it.
bool waits_for_room(const json::Value* status);
// A running agent says it waits for room in its status (a running agent's
// `waiting_for`, a waiting one's `waiting_for_space`); with no agent
// (`status` null) the disk the last pass found full is `noted`, which must
// be the backup folder's.
RoomWanted room_wanted(const json::Value* status, const std::filesystem::path& noted,
                       const std::filesystem::path& backup);
// "Backup disk" for a backup kept in a folder on a disk of its own (not the
// state folder's); none for other stores, a folder that can't be reached
// and one on the state folder's disk.
std::optional<Check> backup_disk_check(const config::Config& settings,
                                       const std::filesystem::path& state_folder,
                                       const json::Value* status);
// The sizes of the entries directly in a folder (links not followed, sub
// folders by their own entry); 0 for what can't be listed or examined.
uint64_t entries_bytes(const std::filesystem::path& folder);

// The checks in their order, in clear words for the person at this
// computer (the report redacts them). `settings` is the load's outcome;
// `status` the agent's reply or none.
std::vector<Check> make_checks(const Result<config::Loaded>& settings, const json::Value* status,
                               const std::filesystem::path& state_folder, const config::Home& home,
                               uint64_t now);

// Every occurrence of the host name and of the login name replaced, each
// only when longer than 2 characters.
std::string without_names(std::string text, std::string_view host_name,
                          const std::optional<std::string>& user);

}  // namespace ferrolune::doctor::detail
