package server

import (
	"strings"
	"testing"
	"time"
)

// threeInCall seats three friends in one party's live call over their own sockets; it returns
// the party id, the call session id and the three sockets (the first one started the call).
func threeInCall(h *harness) (string, string, []testUser, []*wsClient) {
	h.t.Helper()
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	cara := h.user("Cara", alice, bob)
	pid := h.partyWith(alice, bob, cara)
	users := []testUser{alice, bob, cara}
	var socks []*wsClient
	sid := ""
	for _, u := range users {
		w := h.connect(u.token)
		rep := w.request("join", map[string]string{"party_id": pid})
		if rep["kind"] != "party_state" {
			h.t.Fatalf("join: %v", rep)
		}
		sid = payloadOf(rep)["party"].(map[string]interface{})["live_session"].(map[string]interface{})["id"].(string)
		socks = append(socks, w)
	}
	return pid, sid, users, socks
}

func revisionOf(t *testing.T, m map[string]interface{}) float64 {
	t.Helper()
	if m["kind"] != "music_state" {
		t.Fatalf("want music_state, got %v", m)
	}
	return payloadOf(m)["revision"].(float64)
}

// TestListeningSession: a session led by its starter, states with growing revisions and the
// server clock reaching every member, and a command that every member, the sender included,
// gets once with the same id and instant.
func TestListeningSession(t *testing.T) {
	h := newHarness(t)
	pid, sid, users, w := threeInCall(h)
	pb := validPlayback()
	pb["album_name"], pb["duration_ms"] = "Album", 200000

	before := nowMS(time.Now())
	rep := w[0].request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "spotify", "playback": pb})
	st := payloadOf(rep)
	act, _ := st["activity"].(map[string]interface{})
	if rep["kind"] != "music_state" || act == nil || act["started_by_user_id"] != users[0].id || act["session_id"] != sid ||
		act["provider"] != "spotify" || st["server_now_ms"].(float64) < float64(before) {
		t.Fatalf("start reply: %v", rep)
	}
	playback := act["playback"].(map[string]interface{})
	if playback["album_name"] != "Album" || playback["updated_at"] == nil {
		t.Fatalf("playback: %v", playback)
	}
	if _, has := playback["isrc"]; has {
		t.Fatalf("an absent isrc is left out: %v", playback)
	}
	rev := revisionOf(t, rep)
	for _, o := range w[1:] {
		if r := revisionOf(t, o.until("music_state")); r != rev {
			t.Fatalf("member state revision %v, want %v", r, rev)
		}
	}

	// Only the leader publishes; each publish raises the revision for everyone.
	if m := w[1].request("music_sync", map[string]interface{}{"party_id": pid, "session_id": sid, "playback": pb}); !strings.Contains(errMessage(m), "Only Alice") {
		t.Fatalf("a follower's sync must be refused: %v", m)
	}
	pb["is_playing"] = false
	rep = w[0].request("music_sync", map[string]interface{}{"party_id": pid, "session_id": sid, "playback": pb})
	if r := revisionOf(t, rep); r <= rev {
		t.Fatalf("revision went from %v to %v", rev, r)
	}
	if p := payloadOf(w[2].until("music_state"))["activity"].(map[string]interface{})["playback"].(map[string]interface{}); p["is_playing"] != false {
		t.Fatalf("synced playback: %v", p)
	}
	w[1].until("music_state")
	// Someone else cannot take the session over.
	if m := w[2].request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "apple_music", "playback": pb}); !strings.Contains(errMessage(m), "already playing") {
		t.Fatalf("a second start must be refused: %v", m)
	}

	// A follower's command reaches all three with one instant, 600 ms ahead.
	cmdID := newID()
	cmd := map[string]interface{}{"party_id": pid, "session_id": sid, "command_id": cmdID, "action": "seek", "position_ms": 42000}
	rep = w[1].request("music_command", cmd)
	got := []map[string]interface{}{payloadOf(rep), payloadOf(w[0].until("music_command")), payloadOf(w[2].until("music_command"))}
	at := got[0]["execute_at_ms"].(float64)
	if d := at - got[0]["server_now_ms"].(float64); d != musicCommandLeadMS {
		t.Fatalf("execute_at_ms is %v ms after server_now_ms", d)
	}
	for i, g := range got {
		if g["command_id"] != cmdID || g["execute_at_ms"] != at || g["issued_by_user_id"] != users[1].id || g["position_ms"] != float64(42000) ||
			g["action"] != "seek" || g["session_id"] != sid {
			t.Fatalf("member %d command: %v", i, g)
		}
	}
	// A resent command id is answered with the same instant and reaches nobody again.
	again := payloadOf(w[1].request("music_command", cmd))
	if again["execute_at_ms"] != at || again["command_id"] != cmdID {
		t.Fatalf("resent command: %v", again)
	}
	w[0].nothing("music_command", 150*time.Millisecond)
	w[2].nothing("music_command", 0)

	for _, c := range []struct {
		name, sender string
		payload      map[string]interface{}
		want         string
	}{
		{"seek without a position", "follower", with(cmd, "command_id", newID(), "position_ms", "<drop>"), "where in the song"},
		{"seek past the end", "follower", with(cmd, "command_id", newID(), "position_ms", 200001), "past the end"},
		{"someone else's id", "leader", cmd, "already sent"},
		{"another call", "follower", with(cmd, "command_id", newID(), "session_id", newID()), "hang is over"},
		{"unknown party", "follower", with(cmd, "command_id", newID(), "party_id", newID()), "among your parties"},
	} {
		s := w[1]
		if c.sender == "leader" {
			s = w[0]
		}
		if m := s.request("music_command", c.payload); !strings.Contains(errMessage(m), c.want) {
			t.Errorf("%s: %v", c.name, m)
		}
	}

	// Only the leader ends it.
	end := map[string]interface{}{"party_id": pid, "session_id": sid}
	if m := w[2].request("music_end", end); !strings.Contains(errMessage(m), "only they can stop it") {
		t.Fatalf("a follower's end must be refused: %v", m)
	}
	rep = w[0].request("music_end", end)
	if _, has := payloadOf(rep)["activity"]; has || revisionOf(t, rep) <= rev {
		t.Fatalf("end reply: %v", rep)
	}
	if _, has := payloadOf(w[2].until("music_state"))["activity"]; has {
		t.Fatal("members hear the end")
	}
	// Ending again is harmless: the state as it is.
	if r := w[0].request("music_end", end); r["kind"] != "music_state" {
		t.Fatalf("second end: %v", r)
	}
}

// TestListeningEndsWithItsLeader: the session ends when its leader leaves the call, and a member
// who joins the call while a session runs hears of it at once.
func TestListeningEndsWithItsLeader(t *testing.T) {
	h := newHarness(t)
	pid, sid, _, w := threeInCall(h)
	rep := w[1].request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "apple_music", "playback": validPlayback()})
	rev := revisionOf(t, rep)
	w[0].until("music_state")
	w[2].until("music_state")

	// Cara leaves and comes back: her join brings the running session.
	w[2].request("leave", map[string]string{"party_id": pid})
	w[2].request("join", map[string]string{"party_id": pid})
	if st := payloadOf(w[2].until("music_state")); st["activity"] == nil || st["revision"].(float64) != rev {
		t.Fatalf("state on join: %v", st)
	}

	// Bob, the leader, leaves the call: everyone hears the session end.
	w[1].request("leave", map[string]string{"party_id": pid})
	for _, o := range []*wsClient{w[0], w[2]} {
		st := payloadOf(o.until("music_state"))
		if _, has := st["activity"]; has || st["revision"].(float64) <= rev {
			t.Fatalf("state after the leader left: %v", st)
		}
	}
	if m := w[0].request("music_command", map[string]interface{}{"party_id": pid, "session_id": sid, "command_id": newID(), "action": "play"}); !strings.Contains(errMessage(m), "Nobody is listening") {
		t.Fatalf("command without a session: %v", m)
	}
}

// TestListeningMemoryIsBounded: a long session remembers a bounded number of command ids.
func TestListeningMemoryIsBounded(t *testing.T) {
	h := newHarness(t)
	pid, sid, _, w := threeInCall(h)
	w[0].request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "spotify", "playback": validPlayback()})
	for i := 0; i < musicCommandMemory+40; i++ {
		if m := w[0].request("music_command", map[string]interface{}{"party_id": pid, "session_id": sid, "command_id": newID(), "action": "play"}); m["kind"] != "music_command" {
			t.Fatalf("command %d: %v", i, m)
		}
	}
	h.s.mu.Lock()
	n, order := len(h.s.parties[pid].music.commands), len(h.s.parties[pid].music.commandOrder)
	h.s.mu.Unlock()
	if n != musicCommandMemory || order != musicCommandMemory {
		t.Fatalf("remembered %d ids (%d in order), want %d", n, order, musicCommandMemory)
	}
}
