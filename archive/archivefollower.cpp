/*
 * Ties one listener to an ArchiveGuard: the target's, if it guards the same database and user,
 * else one made here. SetTiming may precede Start, which hands the stored timing on; CheckNow and
 * NoteLost do nothing while stopped.
 */
#include "archive/archivefollower.h"

#include <QObject>

ArchiveFollower::ArchiveFollower(Listener* listener) : listener_(listener) {}

ArchiveFollower::~ArchiveFollower() { Stop(); }

void ArchiveFollower::Start(const Target& target) {
  Stop();
  target_ = target;
  context_ = std::make_unique<QObject>();
  guard_ = target.guard;
  if (!guard_ || !guard_->Guards(target.database, target.user)) {
    ownGuard_ = std::make_unique<ArchiveGuard>(target.cut);
    guard_ = ownGuard_.get();
    guard_->SetTiming(timing_);
    guard_->Start({target.database, target.user, target.password, target.remote});
  }
  guard_->SetTiming(timing_);
  guard_->Follow(listener_, context_.get());
}

void ArchiveFollower::Stop() {
  // guard_ may point to ownGuard_, so it is unfollowed and cleared before that guard is destroyed.
  if (guard_) guard_->Unfollow();
  guard_ = nullptr;
  ownGuard_.reset();
  // Calls posted before the stop are dropped with their context.
  context_.reset();
}

bool ArchiveFollower::Running() const { return guard_ != nullptr; }

bool ArchiveFollower::Follows(const std::string& database, const std::string& user) const {
  // The guard holds one listener, which another follower may have replaced since Start, so it is
  // asked too.
  return guard_ && guard_->Guards(database, user) && guard_->FollowedBy(listener_) &&
         target_.database == database && target_.user == user;
}

void ArchiveFollower::SetTiming(const Timing& timing) {
  timing_ = timing;
  if (guard_) guard_->SetTiming(timing);
}

ArchiveFollower::Timing ArchiveFollower::timing() const { return timing_; }

void ArchiveFollower::CheckNow() {
  if (guard_) guard_->CheckNow();
}

void ArchiveFollower::NoteLost() {
  if (guard_) guard_->NoteLost();
}
