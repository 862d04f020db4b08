package server

import (
	"time"
)

// Party, live-session, ring and chat behaviour shared by REST and signaling. Callers hold s.mu.

// seatLocked puts uid into p's live session. When no session is live, a new one starts with uid
// and every other (human) member is rung by uid. A ringing ring of uid in p counts as answered.
func (s *Server) seatLocked(p *Party, uid string, now time.Time, except *wsConn) {
	started := false
	if p.Live == nil {
		p.Live = &LiveSession{ID: newID(), StartedAt: now}
		p.Rings = nil
		started = true
		s.logf("party %s: live session %s started by %s", p.ID, p.Live.ID, uid)
	}
	if x := p.participant(uid); x != nil {
		x.LastSeen = now
	} else {
		p.Live.Participants = append(p.Live.Participants, &Participant{UserID: uid, JoinedAt: now, LastSeen: now})
	}
	p.LastActivity = now
	changedRings := false
	if r := p.ringingFor(uid); r != nil {
		s.endRingLocked(p, r, "answered", now, except)
		changedRings = true
	}
	if started {
		for _, m := range p.Members {
			if m == uid {
				continue
			}
			if u := s.users[m]; u == nil || u.Kind == "bot" {
				continue
			}
			s.startRingLocked(p, uid, m, now)
			changedRings = true
		}
	}
	if changedRings {
		s.pushRingStateLocked(p, except)
	}
}

// removeParticipantLocked takes uid out of the live session; the session ends when no human
// participant is left.
func (s *Server) removeParticipantLocked(p *Party, uid string, now time.Time) bool {
	if p.Live == nil {
		return false
	}
	found := false
	kept := p.Live.Participants[:0]
	for _, x := range p.Live.Participants {
		if x.UserID == uid {
			found = true
			continue
		}
		kept = append(kept, x)
	}
	p.Live.Participants = kept
	if !found {
		return false
	}
	go s.media.memberLeft(p.ID, uid)
	s.musicParticipantLeftLocked(p, uid, now)
	s.gameMemberLeftLocked(p, uid, now)
	p.LastActivity = now
	humans := 0
	for _, x := range p.Live.Participants {
		if u := s.users[x.UserID]; u != nil && u.Kind != "bot" {
			humans++
		}
	}
	if humans == 0 {
		s.endSessionLocked(p, now)
	}
	return true
}

// endSessionLocked ends the live session: ringing attempts are cancelled ("session_ended"),
// ring entries are dropped, and every member hears the empty ring state.
func (s *Server) endSessionLocked(p *Party, now time.Time) {
	if p.Live == nil {
		return
	}
	s.logf("party %s: live session %s ended", p.ID, p.Live.ID)
	s.musicEndLocked(p, "the hang ended", now)
	for _, r := range p.Rings {
		if r.State == "ringing" {
			s.endRingLocked(p, r, "session_ended", now, nil)
		}
	}
	p.Live = nil
	p.Rings = nil
	s.pushRingStateLocked(p, nil)
	s.endGamesLocked(p)
}

var ringStateFor = map[string]string{
	"answered": "answered", "declined": "declined", "timeout": "timeout",
	"session_ended": "cancelled", "superseded": "cancelled", "member_removed": "cancelled",
}

// startRingLocked rings callee on caller's behalf for p's live session. A ringing attempt of the
// same callee is replaced (cancelled with "superseded"); the generation grows per callee.
func (s *Server) startRingLocked(p *Party, caller, callee string, now time.Time) *Ring {
	if old := p.ringingFor(callee); old != nil {
		s.endRingLocked(p, old, "superseded", now, nil)
	}
	// An ended entry of the same callee is replaced by the new attempt.
	kept := p.Rings[:0]
	for _, r := range p.Rings {
		if r.CalleeID != callee {
			kept = append(kept, r)
		}
	}
	p.Rings = kept
	if p.ringGen == nil {
		p.ringGen = map[string]int64{}
	}
	p.ringGen[callee]++
	r := &Ring{AttemptID: newID(), PartyID: p.ID, SessionID: p.Live.ID, CallerID: caller, CalleeID: callee,
		Generation: p.ringGen[callee], State: "ringing", ExpiresAt: now.Add(s.tun.RingTimeout)}
	p.Rings = append(p.Rings, r)
	timeout := s.tun.RingTimeout
	r.timer = time.AfterFunc(timeout, func() { s.expireRing(p.ID, r) })
	ev := s.ringEventDTO(r, now)
	for _, c := range s.userConnsLocked(callee) {
		c.push("ring", ev)
	}
	s.logf("party %s: ringing %s (attempt %s, generation %d) for %s", p.ID, callee, r.AttemptID, r.Generation, caller)
	return r
}

func (s *Server) expireRing(partyID string, r *Ring) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if s.ctx.Err() != nil || r.State != "ringing" {
		return
	}
	p := s.parties[partyID]
	if p == nil || p.ringFor(r.AttemptID) != r {
		return
	}
	s.endRingLocked(p, r, "timeout", time.Now(), nil)
	s.pushRingStateLocked(p, nil)
}

// endRingLocked ends one attempt and tells every member's sockets (except the one that gets the
// reply) with "ring_cancel".
func (s *Server) endRingLocked(p *Party, r *Ring, reason string, now time.Time, except *wsConn) {
	if r.timer != nil {
		r.timer.Stop()
	}
	r.State = ringStateFor[reason]
	if r.State == "" {
		r.State = "cancelled"
	}
	cancel := ringCancelDTO{PartyID: p.ID, SessionID: r.SessionID, AttemptID: r.AttemptID, Reason: reason}
	for _, m := range p.Members {
		for _, c := range s.userConnsLocked(m) {
			if c != except {
				c.push("ring_cancel", cancel)
			}
		}
	}
	s.logf("party %s: ring %s for %s ended: %s", p.ID, r.AttemptID, r.CalleeID, reason)
}

// pushRingStateLocked sends every member's sockets the party's ring state (with their own
// incoming ring).
func (s *Server) pushRingStateLocked(p *Party, except *wsConn) {
	now := time.Now()
	for _, m := range p.Members {
		conns := s.userConnsLocked(m)
		if len(conns) == 0 {
			continue
		}
		st := s.ringStateDTO(p, m, now)
		for _, c := range conns {
			if c != except {
				c.push("ring_state", st)
			}
		}
	}
}

// pushPartyStateLocked sends "party_state" to every socket bound to the party.
func (s *Server) pushPartyStateLocked(p *Party, except *wsConn) {
	dto := map[string]interface{}{"party": s.partyDTO(p)}
	for _, c := range s.conns {
		if c != except && c.isBound(p.ID) {
			c.push("party_state", dto)
		}
	}
}

func (s *Server) pushToBoundLocked(p *Party, except *wsConn, kind string, payload interface{}) {
	for _, c := range s.conns {
		if c != except && c.isBound(p.ID) {
			c.push(kind, payload)
		}
	}
}

func (s *Server) userConnsLocked(uid string) []*wsConn {
	var out []*wsConn
	for _, c := range s.userConns[uid] {
		if c.helloSent() {
			out = append(out, c)
		}
	}
	return out
}

func (s *Server) socketHoldsLocked(partyID, uid string) bool {
	for _, c := range s.userConns[uid] {
		if c.isBound(partyID) {
			return true
		}
	}
	return false
}

// ---- chat ----------------------------------------------------------------------------------

// chatSendLocked stores a message (idempotent per sender and operation id). created is false for
// a repeated operation, which returns the stored message.
func (s *Server) chatSendLocked(p *Party, u *User, opID, body, kind, assetID string, now time.Time) (*ChatMessage, bool, string) {
	key := u.ID + "/" + opID
	if m := p.chatOps[key]; m != nil {
		return m, false, ""
	}
	if p.Live == nil {
		return nil, false, "This hang is over, so its chat is closed."
	}
	switch kind {
	case "text":
		if assetID != "" {
			return nil, false, "A text message can't carry an attachment."
		}
		if msg := checkChatText(body); msg != "" {
			return nil, false, msg
		}
	case "image", "video":
		if assetID == "" {
			return nil, false, "Attach the photo or video first."
		}
		a := s.assets[assetID]
		if a == nil || a.OwnerID != u.ID {
			return nil, false, "That photo or video isn't available. Attach it again."
		}
		if a.State != "ready" {
			return nil, false, "That photo or video is still uploading. Send it once it's done."
		}
		if a.Kind != kind {
			return nil, false, "That attachment is a " + attachmentNoun[a.Kind] + ", not a " + attachmentNoun[kind] + "."
		}
		if body != "" {
			if msg := checkChatText(body); msg != "" && msg != "Enter a message first" {
				return nil, false, msg
			}
		}
	default:
		return nil, false, "Only text, photos and videos can be sent."
	}
	// One member's flood must not push everyone else's messages out of the history.
	if !memberBucket(&p.chatBudget, u.ID).take(now, float64(s.tun.ChatPerSecond), float64(s.tun.ChatBurst)) {
		return nil, false, "You're sending messages faster than anyone can read them. Wait a moment, then send again."
	}
	p.ChatRevision++
	m := &ChatMessage{ID: newID(), PartyID: p.ID, SessionID: p.Live.ID, SenderID: u.ID, SenderName: u.DisplayName,
		Kind: kind, Body: body, AssetID: assetID, Revision: p.ChatRevision, CreatedAt: now, OperationID: opID}
	p.Chat = append(p.Chat, m)
	if p.chatOps == nil {
		p.chatOps = map[string]*ChatMessage{}
	}
	p.chatOps[key] = m
	p.LastActivity = now
	if lim := s.tun.ChatHistoryLimit; lim > 0 && len(p.Chat) > lim {
		// An operation id is kept only while its message is in the history that a resend
		// could replay; the dropped messages take theirs along.
		drop := len(p.Chat) - lim
		for _, old := range p.Chat[:drop] {
			delete(p.chatOps, old.SenderID+"/"+old.OperationID)
		}
		p.Chat = append([]*ChatMessage(nil), p.Chat[drop:]...)
	}
	return m, true, ""
}

func (s *Server) chatClearLocked(p *Party, u *User, opID string, now time.Time) (chatCleared, bool) {
	key := u.ID + "/" + opID
	if c, ok := p.clearOps[key]; ok {
		return c, false
	}
	p.ChatRevision++
	p.Chat = nil
	p.chatOps = nil // the history they could replay is gone
	c := chatCleared{PartyID: p.ID, ClearedBy: u.ID, ClearedAt: now, Revision: p.ChatRevision}
	if p.clearOps == nil {
		p.clearOps = map[string]chatCleared{}
	}
	p.clearOps[key] = c
	// Clears leave no history; keep as many of their ids as the history keeps messages.
	p.clearOrder = append(p.clearOrder, key)
	if lim := s.tun.ChatHistoryLimit; lim > 0 && len(p.clearOrder) > lim {
		drop := len(p.clearOrder) - lim
		for _, k := range p.clearOrder[:drop] {
			delete(p.clearOps, k)
		}
		p.clearOrder = append([]string(nil), p.clearOrder[drop:]...)
	}
	p.LastActivity = now
	return c, true
}

func clearedDTO(c chatCleared) chatClearedDTO {
	return chatClearedDTO{PartyID: c.PartyID, ClearedByUserID: c.ClearedBy, ClearedAt: rfc3339(c.ClearedAt), Revision: c.Revision}
}
