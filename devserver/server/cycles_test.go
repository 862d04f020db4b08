package server

import (
	"strings"
	"testing"

	"github.com/pion/webrtc/v3"
)

// TestStateStaysBoundedOverCycles: many join/leave cycles of a two-member hang, each on new
// sockets with a media offer, a chat message and a listening session, leave the server holding
// what it held after the first few: no room, socket or session left behind, and logs within
// their byte bound (the frame log used to keep every description of every call).
func TestStateStaysBoundedOverCycles(t *testing.T) {
	h := newHarness(t)
	h.s.logMu.Lock()
	h.s.logBytesLimit = 256 << 10
	h.s.logMu.Unlock()
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	users := []testUser{alice, bob}
	m := &webrtc.MediaEngine{}
	if err := m.RegisterDefaultCodecs(); err != nil {
		t.Fatal(err)
	}
	api := webrtc.NewAPI(webrtc.WithMediaEngine(m), webrtc.WithSettingEngine(loopbackSettings()))

	const cycles = 60
	for cycle := 1; cycle <= cycles; cycle++ {
		var pcs []*webrtc.PeerConnection
		var socks []*rtcSocket
		sid := ""
		for _, u := range users {
			s := h.rtcSocket(u.token)
			go func() {
				for range s.offers {
				}
			}()
			rep := s.request("join", map[string]string{"party_id": pid})
			sid = payloadOf(rep)["party"].(map[string]interface{})["live_session"].(map[string]interface{})["id"].(string)
			pc, err := api.NewPeerConnection(webrtc.Configuration{BundlePolicy: webrtc.BundlePolicyMaxBundle})
			if err != nil {
				t.Fatal(err)
			}
			audio := newTrack(t, webrtc.MimeTypeOpus, "a-"+u.id, u.id, "")
			pc.AddTransceiverFromTrack(audio, webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly})
			offer, err := completeLocal(pc, true)
			if err != nil {
				t.Fatal(err)
			}
			if rep := s.request("rtc_offer", map[string]interface{}{"party_id": pid, "sdp": offer}); rep["kind"] != "rtc_answer" {
				t.Fatalf("cycle %d: rtc_offer: %v", cycle, rep)
			}
			pcs, socks = append(pcs, pc), append(socks, s)
		}
		socks[0].request("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": "hi", "kind": "text"})
		socks[1].request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "spotify", "playback": validPlayback()})
		for i, s := range socks {
			s.request("leave", map[string]string{"party_id": pid})
			s.c.Close()
			pcs[i].Close()
		}
	}

	// Each call ends with a quality beacon; a long run keeps the newest ones only.
	for i := 0; i < maxTelemetry+50; i++ {
		h.mustOK(h.do("POST", "/v1/telemetry/qos", alice.token, map[string]interface{}{"operation_id": strings.ToUpper(newID()),
			"party_id": strings.ToUpper(pid), "session_id": strings.ToUpper(newID()), "platform": "linux", "reconnects": i, "end_reason": "left"}))
	}
	qos := h.mustOK(h.do("GET", "/_test/telemetry", "", nil)).json(t)["qos"].([]interface{})
	if len(qos) > maxTelemetry || qos[len(qos)-1].(map[string]interface{})["reconnects"] != float64(maxTelemetry+49) {
		t.Errorf("%d beacons kept, the newest last", len(qos))
	}

	eventually(t, "every socket and room is gone", func() bool {
		h.s.mu.Lock()
		conns := len(h.s.conns)
		h.s.mu.Unlock()
		h.s.media.mu.Lock()
		rooms := len(h.s.media.rooms)
		h.s.media.mu.Unlock()
		return conns == 0 && rooms == 0
	})
	h.s.mu.Lock()
	p := h.s.parties[pid]
	if p.Live != nil || len(p.Rings) != 0 || p.music.activity != nil || len(p.music.commands) != 0 || len(h.s.missed) != 0 || len(h.s.userConns) != 0 {
		t.Errorf("left behind: live %v, rings %d, music %v, missed %d, user sockets %d", p.Live, len(p.Rings), p.music.activity, len(h.s.missed), len(h.s.userConns))
	}
	h.s.mu.Unlock()
	h.s.logMu.Lock()
	defer h.s.logMu.Unlock()
	if h.s.frameLogBytes > h.s.logBytesLimit || h.s.reqLogBytes > h.s.logBytesLimit {
		t.Errorf("logs hold %d and %d bytes, bound %d", h.s.frameLogBytes, h.s.reqLogBytes, h.s.logBytesLimit)
	}
	var sum int64
	for _, e := range h.s.frameLog {
		sum += e.size()
	}
	if sum != h.s.frameLogBytes || h.s.frameLog[len(h.s.frameLog)-1].Seq != h.s.logSeq && h.s.reqLog[len(h.s.reqLog)-1].Seq != h.s.logSeq {
		t.Errorf("the frame log counts %d bytes but holds %d, or lost its newest entries", h.s.frameLogBytes, sum)
	}
	if len(h.s.connLog) != 2*cycles {
		t.Errorf("socket log: %d entries", len(h.s.connLog))
	}
}
