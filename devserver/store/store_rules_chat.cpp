// The rules of the chat and its moderation.
#include "devserver/store/store_rules.h"
#include "devserver/store/store_rules_run.h"

namespace pd::devserver::store {

using draw::EpochSeconds;

// Looks up the poster and inserts the message in one write transaction, so a ban by BanAuthor
// takes effect either before the check or after the insert, not between them.
Result<std::optional<ChatRecord>> StoreRules::PostChat(int64_t player_id, std::string_view text) {
  using Posted = std::optional<ChatRecord>;
  return Run<Posted>("chat post", Access::kWrite, [&](StoreTx& tx) -> Result<Posted> {
    PD_TRY_ASSIGN(std::optional<Poster> poster, tx.PosterOf(player_id));
    // An unknown or banned player gets an empty optional, which is a success and not an error: the
    // transaction commits with nothing written, and callers must test the optional as well as the
    // Result.
    if (!poster || poster->banned) return Posted();
    // The id 0 holds the place until InsertChat returns the real one. The time is read once, so
    // the stored row and the returned record carry the same created_at.
    ChatRecord r{0, EpochSeconds(Now()), player_id, poster->name, std::string(text)};
    PD_TRY_ASSIGN(r.id, tx.InsertChat(player_id, r.created_at, text));
    return Posted(std::move(r));
  });
}

// Neither the viewer nor the limit is checked here; both go to the engine's query as given.
Result<std::vector<ChatRecord>> StoreRules::RecentChat(int64_t viewer_id, int limit) {
  return Run<std::vector<ChatRecord>>("chat feed", Access::kRead,
                                      [&](StoreTx& tx) { return tx.RecentChat(viewer_id, limit); });
}

Result<ModerationOutcome> StoreRules::ReportChat(int64_t reporter_id, int64_t message_id) {
  return Run<ModerationOutcome>(
      "chat report", Access::kWrite, [&](StoreTx& tx) -> Result<ModerationOutcome> {
        // The author serves only as proof that the message exists, so that no report is inserted
        // for an unknown id.
        PD_TRY_ASSIGN(std::optional<int64_t> author, tx.MessageAuthor(message_id));
        if (!author) return ModerationOutcome::kNoMessage;
        PD_TRY(tx.InsertReport(message_id, reporter_id, EpochSeconds(Now())));
        return ModerationOutcome::kDone;
      });
}

Result<ModerationOutcome> StoreRules::BlockAuthor(int64_t blocker_id, int64_t message_id,
                                                  int64_t& author_id) {
  return Run<ModerationOutcome>(
      "chat block", Access::kWrite, [&](StoreTx& tx) -> Result<ModerationOutcome> {
        PD_TRY_ASSIGN(std::optional<int64_t> author, tx.MessageAuthor(message_id));
        if (!author) return ModerationOutcome::kNoMessage;
        // Players cannot block themselves: if player 7 names a message written by player 7, the
        // answer is kNotAllowed and no block is stored.
        if (*author == blocker_id) return ModerationOutcome::kNotAllowed;
        PD_TRY(tx.InsertBlock(blocker_id, *author, EpochSeconds(Now())));
        // Set only on the way to kDone; after kNoMessage or kNotAllowed the caller's variable
        // keeps its old value.
        author_id = *author;
        return ModerationOutcome::kDone;
      });
}

Result<ModerationOutcome> StoreRules::UnblockAuthor(int64_t blocker_id, int64_t message_id,
                                                    int64_t& author_id) {
  return Run<ModerationOutcome>(
      "chat unblock", Access::kWrite, [&](StoreTx& tx) -> Result<ModerationOutcome> {
        PD_TRY_ASSIGN(std::optional<int64_t> author, tx.MessageAuthor(message_id));
        if (!author) return ModerationOutcome::kNoMessage;
        // The block is keyed by author, not by message, so any message of that author will do to
        // lift it. kDone does not tell whether a block was there.
        PD_TRY(tx.DeleteBlock(blocker_id, *author));
        author_id = *author;
        return ModerationOutcome::kDone;
      });
}

Result<ModerationOutcome> StoreRules::DeleteChat(int64_t moderator_id, int64_t message_id) {
  return Run<ModerationOutcome>(
      "chat delete", Access::kWrite, [&](StoreTx& tx) -> Result<ModerationOutcome> {
        // The role is checked before the message, so a non-moderator gets kNotAllowed whether or
        // not the message exists.
        PD_TRY_ASSIGN(bool moderator, tx.IsModerator(moderator_id));
        if (!moderator) return ModerationOutcome::kNotAllowed;
        PD_TRY_ASSIGN(bool hidden, tx.HideMessage(message_id, moderator_id));
        return hidden ? ModerationOutcome::kDone : ModerationOutcome::kNoMessage;
      });
}

Result<ModerationOutcome> StoreRules::BanAuthor(int64_t moderator_id, int64_t message_id) {
  return Run<ModerationOutcome>(
      "chat ban", Access::kWrite, [&](StoreTx& tx) -> Result<ModerationOutcome> {
        PD_TRY_ASSIGN(bool moderator, tx.IsModerator(moderator_id));
        if (!moderator) return ModerationOutcome::kNotAllowed;
        PD_TRY_ASSIGN(std::optional<int64_t> author, tx.MessageAuthor(message_id));
        if (!author) return ModerationOutcome::kNoMessage;
        // Moderators cannot ban themselves through a message of their own.
        if (*author == moderator_id) return ModerationOutcome::kNotAllowed;
        // The ban and the hiding share one transaction: if either fails, neither is kept.
        PD_TRY(tx.BanPlayer(*author));
        // Already deleted or not, the message stays deleted.
        PD_TRY(tx.HideMessage(message_id, moderator_id));
        return ModerationOutcome::kDone;
      });
}

Result<bool> StoreRules::IsMessageDeleted(int64_t message_id) {
  return Run<bool>("chat message", Access::kRead, [&](StoreTx& tx) -> Result<bool> {
    PD_TRY_ASSIGN(std::optional<bool> deleted, tx.MessageDeleted(message_id));
    // An unknown message counts as deleted: no row gives true, a row gives its own flag.
    return !deleted || *deleted;
  });
}

Result<std::vector<int64_t>> StoreRules::BlockersOf(int64_t author_id) {
  return Run<std::vector<int64_t>>("chat blocks", Access::kRead,
                                   [&](StoreTx& tx) { return tx.BlockersOf(author_id); });
}

}  // namespace pd::devserver::store
