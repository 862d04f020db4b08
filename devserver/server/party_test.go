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
