// The link: how instances hand audio to each other. SENDER instances
// publish their input on a bus, RECEIVERs duck against what they take from
// it. A frame is keyed by where it lies on the host's timeline (a position
// and the pass over the timeline it belongs to) or, while the host gives no
// timeline, by a host period numbered on the bus and its offset in it. Each
// sender writes its frames into a ring of its own slot, one atomic word per
// frame with a tag of its key and owner; a receiver takes, for each frame it
// renders, the frame of the same key, and decides once per host call which
// senders it hears, on time or one period late. The instances of a bus agree
// on its Link Sync (WAIT or EXACT) and lookahead. A bus lives in the process
// (Link Scope PROCESS) or in a segment that every process of the user maps
// (Link Scope USER), opened by a thread of the link's own.
//
// This header is the link's whole interface; the rest of link/ is its own.
// Per host call the renderer claims and keys (link_claim, link_owns,
// link_period_begin / link_period_realign, link_timeline_begin), sends
// (link_publish, link_publish_sync), decides and waits (link_decide,
// link_plan_wait, link_wait, link_note_wait) and takes (link_collect). The
// engine counts instances in and out (link_register, link_unregister,
// link_member, link_release, link_sync_agree), asks for the user's segment
// (link_user_want, link_user_area, link_user_note) and reads its state
// (link_user_status, link_user_describe, link_segment_text).
#pragma once
#include "link/link_bus.h"
#include "link/link_keys.h"
#include "link/link_segment.h"
#include "link/link_sync.h"
#include "link/link_user.h"
#include "link/link_wait.h"
