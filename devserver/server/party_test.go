package server

import (
	"strings"
	"testing"
)

// TestRingJoinTellsTheJoiningSocket: a member who joins from a ring hears, on the socket it
// joined with, that its ring was answered and the ring state without an incoming ring, so it
// does not keep showing a ring that is over.
func TestRingJoinTellsTheJoiningSocket(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	wa, wb := h.connect(alice.token), h.connect(bob.token)
	wa.request("join", map[string]string{"party_id": pid})
	ring := payloadOf(wb.until("ring"))
	rep := wb.request("join", map[string]string{"party_id": pid, "session_id": ring["session_id"].(string),
		"attempt_id": strings.ToUpper(ring["attempt_id"].(string))})
	if rep["kind"] != "party_state" {
		t.Fatalf("ring join: %v", rep)
	}
	if c := payloadOf(wb.until("ring_cancel")); c["attempt_id"] != ring["attempt_id"] || c["reason"] != "answered" {
		t.Fatalf("joining socket's ring_cancel: %v", c)
	}
	st := payloadOf(wb.until("ring_state"))
	if _, has := st["incoming"]; has || st["rings"].([]interface{})[0].(map[string]interface{})["state"] != "answered" {
		t.Fatalf("joining socket's ring_state: %v", st)
	}
	payloadOf(wa.until("ring_state")) // the ring as it started
	if st := payloadOf(wa.until("ring_state")); st["rings"].([]interface{})[0].(map[string]interface{})["state"] != "answered" {
		t.Fatalf("caller's ring_state: %v", st)
	}
}

// TestErrorMessagesAreSentences: what a user can meet reads as a sentence, and the code stays.
func TestErrorMessagesAreSentences(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	stranger := h.user("Stranger")
	for _, c := range []struct {
		name, method, path, token string
		body                      interface{}
		code                      string
	}{
		{"not a friend", "POST", "/v1/parties", alice.token, map[string]interface{}{"member_user_ids": []string{strings.ToUpper(stranger.id)}}, "not_a_friend"},
		{"unknown party", "GET", "/v1/parties/" + newID(), alice.token, nil, "party_not_found"},
		{"signed out", "GET", "/v1/me", "nope", nil, "invalid_token"},
		{"unknown key", "PUT", "/v1/me", alice.token, map[string]interface{}{"display_name": "A", "x": 1}, "unknown_field"},
		{"no route", "GET", "/v1/nothing", "", nil, "not_found"},
	} {
		r := h.do(c.method, c.path, c.token, c.body)
		if r.errCode(t) != c.code {
			t.Errorf("%s: %d %s", c.name, r.status, r.body)
			continue
		}
		msg := r.json(t)["error"].(map[string]interface{})["message"].(string)
		if msg[0] < 'A' || msg[0] > 'Z' || !strings.HasSuffix(msg, ".") || strings.Contains(msg, c.code) {
			t.Errorf("%s: %q is not a sentence", c.name, msg)
		}
	}
	if sentence("body key \"x\" is required") != "Body key \"x\" is required." || sentence("ring_timeout_ms must be 1") != "ring_timeout_ms must be 1." {
		t.Error("sentence()")
	}
}
