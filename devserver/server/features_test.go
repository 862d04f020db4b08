package server

import (
	"encoding/json"
	"strings"
	"testing"
	"time"
)

func validPlayback() map[string]interface{} {
	return map[string]interface{}{"track_uri": "spotify:track:1", "track_name": "Song", "artist_name": "Band",
		"album_name": nil, "duration_ms": nil, "isrc": nil, "artwork_url": nil, "queue_uris": []string{},
		"progress_ms": 0, "is_playing": true}
}

// validFeaturePayloads gives one well-formed payload per scripted kind, for party pid.
func validFeaturePayloads(pid string) map[string]map[string]interface{} {
	round, user, sess := newID(), newID(), newID()
	return map[string]map[string]interface{}{
		"rtc_offer":      {"party_id": pid, "sdp": "v=0"},
		"rtc_connected":  {"party_id": pid, "transport_generation": 3},
		"rtc_answer":     {"party_id": pid, "sdp": "v=0", "transport_generation": 3, "offer_generation": 7},
		"rtc_publish":    {"party_id": pid, "sdp": "v=0", "transport_generation": 3, "kind": "screen"},
		"rtc_unpublish":  {"party_id": pid, "transport_generation": 3, "track_names": []string{}},
		"music_start":    {"party_id": pid, "session_id": sess, "provider": "apple_music", "playback": validPlayback()},
		"music_sync":     {"party_id": pid, "session_id": sess, "playback": validPlayback()},
		"music_command":  {"party_id": pid, "session_id": sess, "command_id": newID(), "action": "seek", "position_ms": 0},
		"music_end":      {"party_id": pid, "session_id": sess},
		"game_start":     {"party_id": pid},
		"game_call_vote": {"party_id": pid, "round_id": round},
		"game_vote":      {"party_id": pid, "round_id": round, "vote_user_id": user},
		"game_end":       {"party_id": pid, "round_id": round},
		"drawing_start":  {"party_id": pid},
		"drawing_choose": {"party_id": pid, "round_id": round, "choice": 2},
		"drawing_guess":  {"party_id": pid, "round_id": round, "text": "cat"},
		"drawing_nudge":  {"party_id": pid, "round_id": round},
		"drawing_end":    {"party_id": pid, "round_id": round},
		"arcade_start":   {"party_id": pid, "game": "heads_up"},
		"arcade_action":  {"party_id": pid, "round_id": round, "action": "any JSON value"},
		"arcade_nudge":   {"party_id": pid, "round_id": round},
		"arcade_end":     {"party_id": pid, "round_id": round},
	}
}

func with(m map[string]interface{}, kv ...interface{}) map[string]interface{} {
	out := map[string]interface{}{}
	for k, v := range m {
		out[k] = v
	}
	for i := 0; i+1 < len(kv); i += 2 {
		if kv[i+1] == "<drop>" {
			delete(out, kv[i].(string))
			continue
		}
		out[kv[i].(string)] = kv[i+1]
	}
	return out
}

// TestFeatureRequestChecks: every scripted kind is checked key by key before any script applies.
func TestFeatureRequestChecks(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	pid := h.partyWith(alice)
	w := h.connect(alice.token)
	valid := validFeaturePayloads(pid)
	if len(valid) != len(featureRequests)-len(oneWayKinds) {
		t.Fatalf("the table of valid payloads misses a kind")
	}
	for kind, payload := range valid {
		m := w.request(kind, payload)
		if strings.HasPrefix(kind, "rtc_") {
			// Without a script the forwarding unit takes WebRTC requests; it wants a seated member.
			if !strings.Contains(errMessage(m), "not in the live session") {
				t.Errorf("%s: a valid request must reach the forwarding unit, got %v", kind, m)
			}
			continue
		}
		if strings.HasPrefix(kind, "music_") {
			// Without a script the server runs shared listening; this party has no live call.
			if m["kind"] != "music_state" && !strings.Contains(errMessage(m), "hang is over") {
				t.Errorf("%s: a valid request must reach shared listening, got %v", kind, m)
			}
			continue
		}
		if isGameKind(kind) {
			// The devserver runs the games: a valid request reaches the game (here: no call, no game).
			if msg := errMessage(m); !strings.Contains(msg, "live call") && !strings.Contains(msg, "is running in this party") {
				t.Errorf("%s: a valid request must reach the game, got %v", kind, m)
			}
			continue
		}
		if !strings.Contains(errMessage(m), "has no scripted reply") {
			t.Errorf("%s: a valid request must reach the script lookup, got %v", kind, m)
		}
	}

	pb := validPlayback()
	cases := []struct {
		name, kind string
		payload    map[string]interface{}
		want       string
	}{
		{"upper-case party", "game_start", map[string]interface{}{"party_id": strings.ToUpper(pid)}, "lower-case UUID"},
		{"upper-case round", "game_end", with(valid["game_end"], "round_id", strings.ToUpper(newID())), "lower-case UUID"},
		{"unknown key", "game_start", with(valid["game_start"], "extra", 1), "unknown key(s) \"extra\""},
		{"missing key", "game_vote", with(valid["game_vote"], "vote_user_id", "<drop>"), "\"vote_user_id\" is required"},
		{"negative generation", "rtc_connected", with(valid["rtc_connected"], "transport_generation", -1), "unsigned integer"},
		{"generation as text", "rtc_answer", with(valid["rtc_answer"], "offer_generation", "7"), "unsigned integer"},
		{"publish kind", "rtc_publish", with(valid["rtc_publish"], "kind", "camera"), "must be one of \"screen\""},
		{"track name type", "rtc_unpublish", with(valid["rtc_unpublish"], "track_names", []interface{}{1}), "element 0 must be a string"},
		{"provider", "music_start", with(valid["music_start"], "provider", "appleMusic"), "must be one of"},
		{"playback null left out", "music_sync", with(valid["music_sync"], "playback", with(pb, "isrc", "<drop>")), "\"isrc\" is required (write null"},
		{"playback negative progress", "music_sync", with(valid["music_sync"], "playback", with(pb, "progress_ms", -5)), "\"progress_ms\" must be an unsigned integer"},
		{"position null", "music_command", with(valid["music_command"], "position_ms", nil), "leave an absent optional key out"},
		{"action", "music_command", with(valid["music_command"], "action", "stop"), "must be one of"},
		{"arcade game", "arcade_start", with(valid["arcade_start"], "game", "headsUp"), "must be one of"},
		{"arcade action missing", "arcade_action", with(valid["arcade_action"], "action", "<drop>"), "\"action\" is required"},
		{"choice negative", "drawing_choose", with(valid["drawing_choose"], "choice", -1), "unsigned integer"},
		{"not a member", "drawing_start", map[string]interface{}{"party_id": newID()}, "among your parties"},
	}
	for _, c := range cases {
		if m := w.request(c.kind, c.payload); !strings.Contains(errMessage(m), c.want) {
			t.Errorf("%s: error %q, want %q", c.name, errMessage(m), c.want)
		}
	}
	// An action may be any JSON value, null included.
	h.mustOK(h.do("POST", "/_test/ws/replies", "", map[string]interface{}{"replies": []interface{}{
		map[string]interface{}{"kind": "arcade_action", "reply_kind": "arcade_state", "echo": []string{"party_id"}, "times": -1}}}))
	for _, action := range []interface{}{nil, 5, map[string]interface{}{"type": "dial", "value": 50}} {
		if m := w.request("arcade_action", with(valid["arcade_action"], "action", action)); m["kind"] != "arcade_state" {
			t.Errorf("action %v: %v", action, m)
		}
	}
	// Strokes: ops are checked one by one.
	bad := map[string]interface{}{"party_id": pid, "round_id": newID(), "turn": 1,
		"ops": []interface{}{map[string]interface{}{"t": "s", "id": 1}, map[string]interface{}{"t": "p", "p": []interface{}{1, -2}}}}
	if m := w.request("drawing_stroke", bad); !strings.Contains(errMessage(m), "element 1 must be an unsigned integer") {
		t.Errorf("bad stroke op: %v", m)
	}
}

// TestScriptedReplies: scripts answer their kind with the given reply and echoed keys, count
// their uses, filter by user, and are listed, cleared and reset.
func TestScriptedReplies(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	wa, wb := h.connect(alice.token), h.connect(bob.token)

	for _, bad := range []map[string]interface{}{
		{"kind": "drawing_stroke", "reply_kind": "drawing_state"},
		{"kind": "join", "reply_kind": "party_state"},
		{"kind": "game_start"},
		{"kind": "game_start", "reply_kind": "game_state", "echo": []string{"round_id"}},
		{"kind": "game_start", "reply_kind": "game_state", "payload": []int{1}, "echo": []string{"party_id"}},
	} {
		r := h.do("POST", "/_test/ws/replies", "", map[string]interface{}{"replies": []interface{}{bad}})
		if r.status != 400 || r.errCode(t) != "invalid_reply" {
			t.Errorf("script %v must be refused: %d %s", bad, r.status, r.body)
		}
	}

	ids := h.mustOK(h.do("POST", "/_test/ws/replies", "", map[string]interface{}{"replies": []interface{}{
		map[string]interface{}{"kind": "rtc_connected", "reply_kind": "rtc_connected", "echo": []string{"party_id", "transport_generation"}},
		map[string]interface{}{"kind": "game_start", "user_id": strings.ToUpper(bob.id), "reply_kind": "game_state",
			"payload": map[string]interface{}{"party_id": newID(), "game": nil}, "echo": []string{"party_id"}, "times": 2},
		map[string]interface{}{"kind": "music_end", "reply_kind": "pong"},
	}})).json(t)["ids"].([]interface{})
	if len(ids) != 3 {
		t.Fatalf("ids: %v", ids)
	}

	rep := wa.request("rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": 12345678901234})
	if p := payloadOf(rep); rep["kind"] != "rtc_connected" || p["party_id"] != pid || p["transport_generation"] != float64(12345678901234) {
		t.Fatalf("echoed reply: %v", rep)
	}
	// Used once: the next one is an error again.
	if m := wa.request("rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": 1}); errMessage(m) == "" {
		t.Fatalf("script used up: %v", m)
	}
	// Bob's script: alice does not match; a scripted key wins over the echo.
	if m := wa.request("game_start", map[string]interface{}{"party_id": pid}); errMessage(m) == "" {
		t.Fatalf("alice must not get bob's script: %v", m)
	}
	rep = wb.request("game_start", map[string]interface{}{"party_id": pid})
	if p := payloadOf(rep); rep["kind"] != "game_state" || p["party_id"] == pid || p["game"] != nil {
		t.Fatalf("scripted payload: %v", rep)
	}
	if _, has := payloadOf(rep)["game"]; !has {
		t.Fatalf("a scripted null stays in the payload: %v", rep)
	}
	// Any reply kind can be scripted, pong included.
	rep = wa.request("music_end", map[string]interface{}{"party_id": pid, "session_id": newID()})
	if rep["kind"] != "pong" {
		t.Fatalf("pong script: %v", rep)
	}
	if _, has := rep["payload"]; has {
		t.Fatalf("no scripted payload means none: %v", rep)
	}

	list := h.mustOK(h.do("GET", "/_test/ws/replies", "", nil)).json(t)["replies"].([]interface{})
	if len(list) != 1 || list[0].(map[string]interface{})["used"] != float64(1) {
		t.Fatalf("live scripts: %v", list)
	}
	// The frame log holds what the client sent, keys and all.
	fr := h.mustOK(h.do("GET", "/_test/frames?dir=in&kind=game_start", "", nil)).json(t)["frames"].([]interface{})
	var env map[string]interface{}
	raw, _ := json.Marshal(fr[len(fr)-1].(map[string]interface{})["json"])
	json.Unmarshal(raw, &env)
	if payloadOf(env)["party_id"] != pid {
		t.Fatalf("frame log: %s", raw)
	}
	h.mustOK(h.do("DELETE", "/_test/ws/replies", "", nil))
	if m := wb.request("game_start", map[string]interface{}{"party_id": pid}); errMessage(m) == "" {
		t.Fatalf("cleared script still answers: %v", m)
	}
	h.mustOK(h.do("POST", "/_test/ws/replies", "", map[string]interface{}{"replies": []interface{}{
		map[string]interface{}{"kind": "game_start", "reply_kind": "game_state"}}}))
	h.mustOK(h.do("POST", "/_test/reset", "", map[string]interface{}{}))
	if list := h.mustOK(h.do("GET", "/_test/ws/replies", "", nil)).json(t)["replies"].([]interface{}); len(list) != 0 {
		t.Fatalf("reset keeps scripts: %v", list)
	}
}

// TestStrokeRelay: strokes reach the party's other bound sockets unchanged and get no reply.
func TestStrokeRelay(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	wa, wb := h.connect(alice.token), h.connect(bob.token)
	wa.request("join", map[string]string{"party_id": pid})
	wb.request("join", map[string]string{"party_id": pid})
	round := newID()
	ops := []interface{}{
		map[string]interface{}{"t": "s", "id": uint64(18446744073709551615), "c": 2, "w": 1, "p": []int{0, 10, 20, 30}},
		map[string]interface{}{"t": "u"},
	}
	wa.send("drawing_stroke", map[string]interface{}{"party_id": pid, "round_id": round, "turn": 4, "ops": ops})
	got := payloadOf(wb.until("drawing_stroke"))
	if got["party_id"] != pid || got["round_id"] != round || got["turn"] != float64(4) || len(got["ops"].([]interface{})) != 2 {
		t.Fatalf("relayed stroke: %v", got)
	}
	first := got["ops"].([]interface{})[0].(map[string]interface{})
	if first["t"] != "s" || len(first["p"].([]interface{})) != 4 {
		t.Fatalf("relayed op: %v", first)
	}
	if _, has := got["ops"].([]interface{})[1].(map[string]interface{})["p"]; has {
		t.Fatalf("an op with only a letter stays that way: %v", got)
	}
	wa.nothing("drawing_stroke", 200*time.Millisecond)
	// The sender's socket got no reply (the next reply it sees answers its next request).
	if m := wa.request("ping", map[string]float64{"t": 1}); m["kind"] != "pong" {
		t.Fatalf("after a stroke: %v", m)
	}
}
