package server

import (
	"encoding/json"
	"time"
)

// Shared listening: at most one listening session per party, tied to the party's live call and
// led by the member who started it. The leader publishes its player's state ("music_sync"); the
// server numbers every change of the session with a revision that never decreases and tells
// every member ("music_state"). Room controls ("music_command") get one server-clock instant,
// a short lead time ahead, and go to every member with the same id, the sender included, so all
// players act at once. Only the leader may end the session; it also ends when the leader leaves
// the call or the call ends.

const (
	// musicCommandLeadMS is how far ahead of now a room control is scheduled: enough for the
	// command to reach every member over a slow link before its instant.
	musicCommandLeadMS = 600
	// musicCommandMemory bounds the command ids a party remembers for de-duplication.
	musicCommandMemory = 256
)

// musicPlayback is the leader's player state as the server keeps it; nil pointers are absent
// values and are left out on the wire.
type musicPlayback struct {
	TrackURI   string   `json:"track_uri"`
	TrackName  string   `json:"track_name"`
	ArtistName string   `json:"artist_name"`
	AlbumName  *string  `json:"album_name,omitempty"`
	DurationMS *uint64  `json:"duration_ms,omitempty"`
	ISRC       *string  `json:"isrc,omitempty"`
	ArtworkURL *string  `json:"artwork_url,omitempty"`
	QueueURIs  []string `json:"queue_uris"`
	ProgressMS uint64   `json:"progress_ms"`
	IsPlaying  bool     `json:"is_playing"`
	UpdatedAt  string   `json:"updated_at"`
}

type musicActivity struct {
	SessionID string
	Provider  string
	StartedBy string
	StartedAt time.Time
	Playback  musicPlayback
}

type musicCommandDTO struct {
	PartyID        string  `json:"party_id"`
	SessionID      string  `json:"session_id"`
	CommandID      string  `json:"command_id"`
	Action         string  `json:"action"`
	PositionMS     *uint64 `json:"position_ms,omitempty"`
	IssuedByUserID string  `json:"issued_by_user_id"`
	ServerNowMS    int64   `json:"server_now_ms"`
	ExecuteAtMS    int64   `json:"execute_at_ms"`
}

// partyMusic is a party's listening state. Its size is bounded: one activity and at most
// musicCommandMemory remembered commands.
type partyMusic struct {
	revision     uint64
	activity     *musicActivity
	commands     map[string]musicCommandDTO
	commandOrder []string
}

func (m *partyMusic) remember(c musicCommandDTO) {
	if m.commands == nil {
		m.commands = map[string]musicCommandDTO{}
	}
	m.commands[c.CommandID] = c
	m.commandOrder = append(m.commandOrder, c.CommandID)
	if len(m.commandOrder) > musicCommandMemory {
		drop := len(m.commandOrder) - musicCommandMemory
		for _, id := range m.commandOrder[:drop] {
			delete(m.commands, id)
		}
		m.commandOrder = append([]string(nil), m.commandOrder[drop:]...)
	}
}

func (s *Server) musicStateDTO(p *Party, now time.Time) map[string]interface{} {
	d := map[string]interface{}{"party_id": p.ID, "revision": uint64(0), "server_now_ms": nowMS(now)}
	if m := p.music; m != nil {
		d["revision"] = m.revision
		if a := m.activity; a != nil {
			d["activity"] = map[string]interface{}{"session_id": a.SessionID, "provider": a.Provider,
				"started_by_user_id": a.StartedBy, "started_at": rfc3339(a.StartedAt), "playback": a.Playback}
		}
	}
	return d
}

// pushToMembersLocked sends an envelope to every socket of every member of p but except.
func (s *Server) pushToMembersLocked(p *Party, except *wsConn, kind string, payload interface{}) {
	for _, m := range p.Members {
		for _, c := range s.userConnsLocked(m) {
			if c != except {
				c.push(kind, payload)
			}
		}
	}
}

// musicChangedLocked counts a change of p's listening state and tells every member but except
// (which gets the state as its reply).
func (s *Server) musicChangedLocked(p *Party, except *wsConn, now time.Time) map[string]interface{} {
	if p.music == nil {
		p.music = &partyMusic{}
	}
	p.music.revision++
	st := s.musicStateDTO(p, now)
	s.pushToMembersLocked(p, except, "music_state", st)
	return st
}

// musicEndLocked ends p's listening session, if any, and tells every member.
func (s *Server) musicEndLocked(p *Party, why string, now time.Time) {
	if p.music == nil || p.music.activity == nil {
		return
	}
	s.logf("party %s: listening session of %s ended (%s)", p.ID, p.music.activity.StartedBy, why)
	p.music.activity = nil
	p.music.commands, p.music.commandOrder = nil, nil
	s.musicChangedLocked(p, nil, now)
}

// musicParticipantLeftLocked ends the listening session when its leader leaves the call.
func (s *Server) musicParticipantLeftLocked(p *Party, uid string, now time.Time) {
	if p.music != nil && p.music.activity != nil && p.music.activity.StartedBy == uid {
		s.musicEndLocked(p, "its leader left the call", now)
	}
}

// pushMusicStateLocked tells a socket that joins the call about a listening session under way,
// so a member who arrives while the music is paused still sees it.
func (s *Server) pushMusicStateLocked(p *Party, c *wsConn) {
	if p.music != nil && p.music.activity != nil {
		c.push("music_state", s.musicStateDTO(p, time.Now()))
	}
}

func readPlayback(raw json.RawMessage, now time.Time) musicPlayback {
	// The request check has already accepted every key and type.
	var pb musicPlayback
	json.Unmarshal(raw, &pb)
	if pb.QueueURIs == nil {
		pb.QueueURIs = []string{}
	}
	pb.UpdatedAt = rfc3339(now)
	return pb
}

// musicRequest runs a checked music request of c's user in party pid.
func (s *Server) musicRequest(c *wsConn, kind, pid string, o *obj) (string, interface{}, string) {
	var sid string
	json.Unmarshal(o.m["session_id"], &sid)
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	now := time.Now()
	live := p.Live != nil && p.Live.ID == sid
	var a *musicActivity
	if p.music != nil && p.music.activity != nil && p.music.activity.SessionID == sid {
		a = p.music.activity
	}
	leaderName := ""
	if a != nil {
		leaderName = s.displayName(a.StartedBy)
		if leaderName == "" {
			leaderName = "The member who started it"
		}
	}
	if kind == "music_end" {
		if a == nil {
			// Nothing to end: the answer is the state as it is, so a repeated end is harmless.
			return "music_state", s.musicStateDTO(p, now), ""
		}
		if a.StartedBy != c.userID {
			return "", nil, leaderName + " started listening together, so only they can stop it."
		}
		p.music.activity = nil
		p.music.commands, p.music.commandOrder = nil, nil
		s.logf("party %s: listening session ended by its leader %s", p.ID, c.userID)
		return "music_state", s.musicChangedLocked(p, c, now), ""
	}
	if !live {
		return "", nil, "This hang is over, so there is nothing to listen to together. Join the hang again first."
	}
	if p.participant(c.userID) == nil {
		return "", nil, "Join the hang to listen together."
	}
	switch kind {
	case "music_start":
		var provider string
		json.Unmarshal(o.m["provider"], &provider)
		if p.music != nil && p.music.activity != nil && p.music.activity.SessionID == sid && p.music.activity.StartedBy != c.userID {
			return "", nil, leaderName + " is already playing music for this hang. Join their session instead."
		}
		if p.music == nil {
			p.music = &partyMusic{}
		}
		if a == nil || a.Provider != provider {
			// A new session, or the leader switched provider: commands of the old one no longer apply.
			p.music.activity = &musicActivity{SessionID: sid, Provider: provider, StartedBy: c.userID, StartedAt: now}
			p.music.commands, p.music.commandOrder = nil, nil
			s.logf("party %s: listening session started by %s (%s)", p.ID, c.userID, provider)
		}
		p.music.activity.Playback = readPlayback(o.m["playback"], now)
		return "music_state", s.musicChangedLocked(p, c, now), ""
	case "music_sync":
		if a == nil {
			return "", nil, "Nobody is listening together in this hang right now. Start listening together first."
		}
		if a.StartedBy != c.userID {
			return "", nil, "Only " + leaderName + ", who leads listening together, can share what's playing."
		}
		a.Playback = readPlayback(o.m["playback"], now)
		return "music_state", s.musicChangedLocked(p, c, now), ""
	case "music_command":
		if a == nil {
			return "", nil, "Nobody is listening together in this hang right now, so there is nothing to control."
		}
		var id, action string
		json.Unmarshal(o.m["command_id"], &id)
		json.Unmarshal(o.m["action"], &action)
		if prev, ok := p.music.commands[id]; ok {
			if prev.IssuedByUserID != c.userID {
				return "", nil, "That music control was already sent by someone else. Try again."
			}
			// A resent command: the same instant again, and nobody runs it twice.
			prev.ServerNowMS = nowMS(now)
			return "music_command", prev, ""
		}
		var pos *uint64
		if raw, ok := o.m["position_ms"]; ok {
			var n uint64
			json.Unmarshal(raw, &n)
			pos = &n
		}
		if action == "seek" && pos == nil {
			return "", nil, "Choose where in the song to jump to."
		}
		if d := a.Playback.DurationMS; action == "seek" && d != nil && *pos > *d {
			return "", nil, "That point is past the end of the song."
		}
		cmd := musicCommandDTO{PartyID: p.ID, SessionID: sid, CommandID: id, Action: action, PositionMS: pos,
			IssuedByUserID: c.userID, ServerNowMS: nowMS(now), ExecuteAtMS: nowMS(now) + musicCommandLeadMS}
		p.music.remember(cmd)
		s.pushToMembersLocked(p, c, "music_command", cmd)
		return "music_command", cmd, ""
	}
	return "", nil, "unknown kind " + kind
}
