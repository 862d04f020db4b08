package server

import (
	"encoding/json"
	"fmt"
	"strings"
	"sync"
	"sync/atomic"
	"testing"
	"time"

	"github.com/gorilla/websocket"
	"github.com/pion/interceptor"
	"github.com/pion/rtcp"
	"github.com/pion/rtp"
	"github.com/pion/webrtc/v3"
)

// A WebRTC client for the tests: a pion peer (a full ICE agent on loopback) that talks to the
// forwarding unit over the signaling socket as the app's call transport does.

type rtcSocket struct {
	t       *testing.T
	c       *websocket.Conn
	mu      sync.Mutex
	seq     uint64
	waiting map[uint64]chan map[string]interface{}
	offers  chan map[string]interface{} // server rtc_offer payloads
}

func (h *harness) rtcSocket(token string) *rtcSocket {
	h.t.Helper()
	return h.openRTCSocket(token, h.t.Cleanup)
}

// openRTCSocket dials with cleanup taking the socket's closing (a soak closes its own, so that
// the test keeps nothing of the cycles behind).
func (h *harness) openRTCSocket(token string, cleanup func(func())) *rtcSocket {
	h.t.Helper()
	c, _, err := h.dialRaw(token)
	if err != nil {
		h.t.Fatalf("dial: %v", err)
	}
	s := &rtcSocket{t: h.t, c: c, waiting: map[uint64]chan map[string]interface{}{}, offers: make(chan map[string]interface{}, 64)}
	go func() {
		for {
			_, data, err := c.ReadMessage()
			if err != nil {
				close(s.offers)
				return
			}
			var m map[string]interface{}
			if json.Unmarshal(data, &m) != nil {
				continue
			}
			if re, ok := m["re"].(float64); ok {
				s.mu.Lock()
				ch := s.waiting[uint64(re)]
				delete(s.waiting, uint64(re))
				s.mu.Unlock()
				if ch != nil {
					ch <- m
				}
				continue
			}
			if m["kind"] == "rtc_offer" {
				s.offers <- payloadOf(m)
			}
		}
	}()
	cleanup(func() { c.Close() })
	return s
}

// request sends a request and returns its reply (any kind, error included).
func (s *rtcSocket) request(kind string, payload interface{}) map[string]interface{} {
	s.t.Helper()
	m, err := s.tryRequest(kind, payload)
	if err != nil {
		s.t.Fatal(err)
	}
	return m
}

// send sends a one-way request.
func (s *rtcSocket) send(kind string, payload interface{}) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.seq++
	data, _ := json.Marshal(map[string]interface{}{"v": 3, "seq": s.seq, "kind": kind, "payload": payload})
	if err := s.c.WriteMessage(websocket.TextMessage, data); err != nil {
		s.t.Fatalf("send %s: %v", kind, err)
	}
}

func (s *rtcSocket) tryRequest(kind string, payload interface{}) (map[string]interface{}, error) {
	ch := make(chan map[string]interface{}, 1)
	s.mu.Lock()
	s.seq++
	seq := s.seq
	s.waiting[seq] = ch
	data, _ := json.Marshal(map[string]interface{}{"v": 3, "seq": seq, "kind": kind, "payload": payload})
	err := s.c.WriteMessage(websocket.TextMessage, data)
	s.mu.Unlock()
	if err != nil {
		return nil, fmt.Errorf("send %s: %v", kind, err)
	}
	timeout := time.NewTimer(5 * time.Second) // stopped at once, so that a soak holds no timers
	defer timeout.Stop()
	select {
	case m := <-ch:
		return m, nil
	case <-timeout.C:
		return nil, fmt.Errorf("no reply to %s within 5 s", kind)
	}
}

type rxTrack struct {
	member, kind string
	packets      int64
}

type rtcPeer struct {
	t    *testing.T
	ws   *rtcSocket
	user testUser
	pid  string
	pc   *webrtc.PeerConnection
	gen  uint64

	audio, screen *webrtc.TrackLocalStaticRTP
	camera        []*webrtc.TrackLocalStaticRTP // h, q, f
	cameraSender  *webrtc.RTPSender
	plis          *pliCounter

	mu          sync.Mutex
	received    map[string]*rxTrack // by track id
	offers      []map[string]interface{}
	holdOffers  bool
	held        []map[string]interface{}
	candidates  []string // every candidate address in the unit's descriptions
	stop        chan struct{}
	stopOnce    sync.Once
	negotiating sync.Mutex
}

// end stops the peer's writers and closes its connection and socket.
func (p *rtcPeer) end() {
	p.stopOnce.Do(func() {
		close(p.stop)
		p.pc.Close()
		if p.ws != nil {
			p.ws.c.Close()
		}
	})
}

func newRTCPeer(t *testing.T, h *harness, u testUser, pid string) *rtcPeer {
	t.Helper()
	return openRTCPeer(t, h, u, pid, t.Cleanup)
}

// openRTCPeer makes a peer whose ending cleanup takes (see openRTCSocket).
func openRTCPeer(t *testing.T, h *harness, u testUser, pid string, cleanup func(func())) *rtcPeer {
	t.Helper()
	m := &webrtc.MediaEngine{}
	if err := m.RegisterDefaultCodecs(); err != nil {
		t.Fatal(err)
	}
	for _, uri := range []string{"urn:ietf:params:rtp-hdrext:sdes:mid", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"} {
		m.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: uri}, webrtc.RTPCodecTypeVideo)
	}
	m.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: "urn:ietf:params:rtp-hdrext:sdes:mid"}, webrtc.RTPCodecTypeAudio)
	ir := &interceptor.Registry{}
	webrtc.RegisterDefaultInterceptors(m, ir)
	plis := &pliCounter{seen: map[uint32]int{}}
	ir.Add(plis)
	api := webrtc.NewAPI(webrtc.WithMediaEngine(m), webrtc.WithInterceptorRegistry(ir), webrtc.WithSettingEngine(loopbackSettings()))
	pc, err := api.NewPeerConnection(webrtc.Configuration{BundlePolicy: webrtc.BundlePolicyMaxBundle})
	if err != nil {
		t.Fatal(err)
	}
	p := &rtcPeer{t: t, user: u, pid: pid, pc: pc, received: map[string]*rxTrack{}, plis: plis, stop: make(chan struct{})}
	cleanup(p.end)
	pc.OnTrack(func(tr *webrtc.TrackRemote, _ *webrtc.RTPReceiver) {
		p.mu.Lock()
		rx := p.received[tr.ID()]
		if rx == nil {
			rx = &rxTrack{member: tr.StreamID(), kind: tr.Kind().String()}
			p.received[tr.ID()] = rx
		}
		p.mu.Unlock()
		for {
			if _, _, err := tr.ReadRTP(); err != nil {
				return
			}
			atomic.AddInt64(&rx.packets, 1)
		}
	})
	p.ws = h.openRTCSocket(u.token, cleanup)
	if rep := p.ws.request("join", map[string]string{"party_id": pid}); rep["kind"] != "party_state" {
		t.Fatalf("join: %v", rep)
	}
	return p
}

func newTrack(t *testing.T, mime, id, stream, rid string) *webrtc.TrackLocalStaticRTP {
	var opts []func(*webrtc.TrackLocalStaticRTP)
	if rid != "" {
		opts = append(opts, webrtc.WithRTPStreamID(rid))
	}
	clock, ch := uint32(90000), uint16(0)
	if mime == webrtc.MimeTypeOpus {
		clock, ch = 48000, 2
	}
	tr, err := webrtc.NewTrackLocalStaticRTP(webrtc.RTPCodecCapability{MimeType: mime, ClockRate: clock, Channels: ch}, id, stream, opts...)
	if err != nil {
		t.Fatal(err)
	}
	return tr
}

// publish sends audio and a three-layer camera, as the app's transport does, and starts writing.
func (p *rtcPeer) publish() {
	t := p.t
	id := p.user.id
	p.audio = newTrack(t, webrtc.MimeTypeOpus, "a-"+id, id, "")
	if _, err := p.pc.AddTransceiverFromTrack(p.audio, webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly}); err != nil {
		t.Fatal(err)
	}
	// The layer the unit forwards goes first, so that its keyframe requests can be read without
	// ReadSimulcast (see drainFeedback); the unit does not care about the order.
	for _, rid := range []string{"h", "q", "f"} {
		p.camera = append(p.camera, newTrack(t, webrtc.MimeTypeVP8, "v-"+id, id, rid))
	}
	tr, err := p.pc.AddTransceiverFromTrack(p.camera[0], webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly})
	if err != nil {
		t.Fatal(err)
	}
	p.cameraSender = tr.Sender()
	for _, l := range p.camera[1:] {
		if err := p.cameraSender.AddEncoding(l); err != nil {
			t.Fatal(err)
		}
	}
	offer, err := completeLocal(p.pc, true)
	if err != nil {
		t.Fatal(err)
	}
	rep := p.ws.request("rtc_offer", map[string]interface{}{"party_id": p.pid, "sdp": offer})
	pl := payloadOf(rep)
	if rep["kind"] != "rtc_answer" || pl["party_id"] != p.pid {
		t.Fatalf("rtc_offer reply: %v", rep)
	}
	p.gen = uint64(pl["transport_generation"].(float64))
	p.noteCandidates(pl["sdp"].(string))
	if err := p.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: pl["sdp"].(string)}); err != nil {
		t.Fatal(err)
	}
	go p.drainFeedback(p.cameraSender)
	go p.answerOffers()
	go p.write(p.audio, 20*time.Millisecond)
	for _, l := range p.camera {
		go p.write(l, 33*time.Millisecond)
	}
}

func (p *rtcPeer) noteCandidates(sdpText string) {
	p.mu.Lock()
	p.candidates = append(p.candidates, candidatesOf(sdpText)...)
	p.mu.Unlock()
}

// write sends a made-up RTP stream on one track; the unit forwards payloads without looking.
func (p *rtcPeer) write(tr *webrtc.TrackLocalStaticRTP, every time.Duration) {
	var mid, rid uint8
	for _, t := range p.pc.GetTransceivers() {
		if s := t.Sender(); s != nil && t.Kind() == tr.Kind() {
			for _, e := range s.GetParameters().HeaderExtensions {
				switch e.URI {
				case "urn:ietf:params:rtp-hdrext:sdes:mid":
					mid = uint8(e.ID)
				case "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id":
					rid = uint8(e.ID)
				}
			}
		}
	}
	midValue := ""
	for _, t := range p.pc.GetTransceivers() {
		if s := t.Sender(); s != nil && s.Track() != nil && s.Track().ID() == tr.ID() {
			midValue = t.Mid()
		}
	}
	tick := time.NewTicker(every)
	defer tick.Stop()
	seq := uint16(0)
	for i := uint32(0); ; i++ {
		select {
		case <-p.stop:
			return
		case <-tick.C:
		}
		seq++
		pkt := &rtp.Packet{Header: rtp.Header{Version: 2, SequenceNumber: seq, Timestamp: i * 3000, Marker: true}, Payload: []byte{0x10, 0, 0, 0, 0, 0}}
		if mid != 0 && midValue != "" {
			pkt.Header.SetExtension(mid, []byte(midValue))
		}
		if rid != 0 && tr.RID() != "" {
			pkt.Header.SetExtension(rid, []byte(tr.RID()))
		}
		tr.WriteRTP(pkt)
	}
}

// pliCounter counts the keyframe requests a peer receives, by media SSRC, as they come in.
type pliCounter struct {
	interceptor.NoOp
	mu   sync.Mutex
	seen map[uint32]int
}

func (c *pliCounter) NewInterceptor(string) (interceptor.Interceptor, error) { return c, nil }

func (c *pliCounter) BindRTCPReader(r interceptor.RTCPReader) interceptor.RTCPReader {
	return interceptor.RTCPReaderFunc(func(b []byte, a interceptor.Attributes) (int, interceptor.Attributes, error) {
		n, a, err := r.Read(b, a)
		if err == nil {
			if pkts, e := rtcp.Unmarshal(b[:n]); e == nil {
				for _, pk := range pkts {
					if pli, ok := pk.(*rtcp.PictureLossIndication); ok {
						c.mu.Lock()
						c.seen[pli.MediaSSRC]++
						c.mu.Unlock()
					}
				}
			}
		}
		return n, a, err
	})
}

// drainFeedback reads the RTCP of the camera's first encoding so that it reaches the counter
// (RTCP is pulled). Only the first encoding: pion 3.1's ReadSimulcast reads the sender's
// encodings unguarded while Close writes them (a data race inside pion); Read does not.
func (p *rtcPeer) drainFeedback(s *webrtc.RTPSender) {
	buf := make([]byte, 1500)
	for {
		if _, _, err := s.Read(buf); err != nil {
			return
		}
	}
}

func (c *pliCounter) count(ssrc uint32) int {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.seen[ssrc]
}

// answerOffers answers each server offer unless offers are held.
func (p *rtcPeer) answerOffers() {
	for o := range p.ws.offers {
		p.mu.Lock()
		p.offers = append(p.offers, o)
		hold := p.holdOffers
		if hold {
			p.held = append(p.held, o)
		}
		p.mu.Unlock()
		p.noteCandidates(o["sdp"].(string))
		if !hold {
			p.answer(o)
		}
	}
}

// fail reports a failure of the answering goroutine, unless the test is already over (then the
// peer is closing under it).
func (p *rtcPeer) fail(format string, args ...interface{}) {
	select {
	case <-p.stop:
	default:
		p.t.Errorf(p.user.name+": "+format, args...)
	}
}

func (p *rtcPeer) answer(o map[string]interface{}) {
	p.negotiating.Lock()
	defer p.negotiating.Unlock()
	select {
	case <-p.stop:
		return
	default:
	}
	if err := p.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: o["sdp"].(string)}); err != nil {
		p.fail("server offer not applied: %v", err)
		return
	}
	ans, err := completeLocal(p.pc, false)
	if err != nil {
		p.fail("answer: %v", err)
		return
	}
	rep, err := p.ws.tryRequest("rtc_answer", map[string]interface{}{"party_id": p.pid, "sdp": ans,
		"transport_generation": o["transport_generation"], "offer_generation": o["offer_generation"]})
	if err != nil {
		p.fail("%v", err)
		return
	}
	pl := payloadOf(rep)
	if rep["kind"] != "rtc_answered" || pl["offer_generation"] != o["offer_generation"] || pl["transport_generation"] != o["transport_generation"] {
		p.fail("rtc_answer reply: %v", rep)
	}
}

func (p *rtcPeer) releaseOffers() {
	p.mu.Lock()
	held := p.held
	p.held, p.holdOffers = nil, false
	p.mu.Unlock()
	for _, o := range held {
		p.answer(o)
	}
}

func (p *rtcPeer) packets(trackID string) int64 {
	p.mu.Lock()
	defer p.mu.Unlock()
	if rx := p.received[trackID]; rx != nil {
		return atomic.LoadInt64(&rx.packets)
	}
	return 0
}

func (p *rtcPeer) lastOffer() map[string]interface{} {
	p.mu.Lock()
	defer p.mu.Unlock()
	if len(p.offers) == 0 {
		return nil
	}
	return p.offers[len(p.offers)-1]
}

// remoteTracks gives the last offer's remote_tracks as "member/kind" → mid.
func remoteTracks(o map[string]interface{}) map[string]string {
	out := map[string]string{}
	if o == nil {
		return out
	}
	for _, e := range o["remote_tracks"].([]interface{}) {
		m := e.(map[string]interface{})
		out[m["member_id"].(string)+"/"+m["kind"].(string)] = m["mid"].(string)
	}
	return out
}

func eventually(t *testing.T, what string, cond func() bool) {
	t.Helper()
	deadline := time.Now().Add(10 * time.Second)
	for !cond() {
		if time.Now().After(deadline) {
			t.Fatalf("timed out waiting until %s", what)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func (h *harness) media(pid string) map[string]mediaMemberDTO {
	h.t.Helper()
	var out struct {
		Parties []mediaPartyDTO `json:"parties"`
	}
	if err := json.Unmarshal(h.mustOK(h.do("GET", "/_test/media?party_id="+pid, "", nil)).body, &out); err != nil {
		h.t.Fatal(err)
	}
	m := map[string]mediaMemberDTO{}
	for _, p := range out.Parties {
		for _, x := range p.Members {
			m[x.UserID] = x
		}
	}
	return m
}

// TestMediaForwarding: two members publish audio and a three-layer camera; each receives the
// other's audio and one camera layer; a keyframe request reaches the sender; a screen publish is
// refused while the unit's own offer is unanswered and goes through afterwards; unpublishing
// and leaving send removal offers; every candidate stays on 127.0.0.1.
func TestMediaForwarding(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	a := newRTCPeer(t, h, alice, pid)
	b := newRTCPeer(t, h, bob, pid)

	a.publish()
	eventually(t, "the unit receives Alice's audio and three camera layers", func() bool {
		got := h.media(pid)[alice.id]
		layers := 0
		audio := false
		for _, r := range got.Received {
			if r.Kind == "camera" {
				for _, l := range r.Layers {
					if l.Packets > 0 {
						layers++
					}
				}
			}
			audio = audio || (r.Kind == "audio" && r.Packets > 0)
		}
		return audio && layers == 3
	})
	// While Alice's incoming offer is held, Bob publishes: the unit offers Alice Bob's tracks.
	a.mu.Lock()
	a.holdOffers = true
	a.mu.Unlock()
	b.publish()
	eventually(t, "Alice is offered Bob's first track", func() bool { return len(remoteTracks(a.lastOffer())) > 0 })
	// A screen publish now is refused with the exact text the client rolls back on (before the
	// unit reads the offer, so the client's last offer stands in for it).
	rep := a.ws.request("rtc_publish", map[string]interface{}{"party_id": pid, "sdp": a.pc.LocalDescription().SDP,
		"transport_generation": a.gen, "kind": "screen"})
	if errMessage(rep) != "cannot publish while an SFU renegotiation is pending" {
		t.Fatalf("publish during a pending offer: %v", rep)
	}
	a.releaseOffers()
	defer func() {
		if t.Failed() {
			t.Logf("a: %d %d b: %d %d", a.packets("a-"+bob.id), a.packets("v-"+bob.id), b.packets("a-"+alice.id), b.packets("v-"+alice.id))
			a.mu.Lock()
			for k, v := range a.received {
				t.Logf("alice got %s %+v", k, *v)
			}
			a.mu.Unlock()
		}
	}()
	eventually(t, "both receive the other's audio and camera", func() bool {
		return a.packets("a-"+bob.id) > 5 && a.packets("v-"+bob.id) > 5 && b.packets("a-"+alice.id) > 5 && b.packets("v-"+alice.id) > 5
	})
	if rt := remoteTracks(a.lastOffer()); rt[bob.id+"/audio"] == "" || rt[bob.id+"/camera"] == "" || rt[bob.id+"/audio"] == rt[bob.id+"/camera"] {
		t.Errorf("Alice's last offer: %v", a.lastOffer()["remote_tracks"])
	}
	a.mu.Lock()
	if rx := a.received["v-"+bob.id]; rx.member != bob.id || rx.kind != "video" {
		t.Errorf("Bob's camera reaches Alice as %+v", rx)
	}
	a.mu.Unlock()

	// One layer only: what Bob gets of Alice's camera is her "h" layer.
	m := h.media(pid)
	for _, r := range m[alice.id].Received {
		if r.Kind == "camera" && r.ForwardedRID != "h" {
			t.Errorf("forwarded layer %q, want h", r.ForwardedRID)
		}
	}
	var fromAlice int64
	for _, f := range m[bob.id].Forwarded {
		if f.FromUserID == alice.id && f.Kind == "camera" {
			fromAlice = f.Packets
		}
	}
	var hLayer int64
	for _, r := range m[alice.id].Received {
		for _, l := range r.Layers {
			if r.Kind == "camera" && l.RID == "h" {
				hLayer = l.Packets
			}
		}
	}
	if fromAlice == 0 || fromAlice > hLayer {
		t.Errorf("forwarded %d camera packets of Alice to Bob; her h layer brought %d", fromAlice, hLayer)
	}

	// Bob's keyframe request for Alice's camera reaches Alice for her h layer.
	bobCamera := ""
	for _, tr := range b.pc.GetTransceivers() {
		if r := tr.Receiver(); r != nil && r.Track() != nil && r.Track().ID() == "v-"+alice.id {
			bobCamera = tr.Mid()
			b.pc.WriteRTCP([]rtcp.Packet{&rtcp.PictureLossIndication{MediaSSRC: uint32(r.Track().SSRC())}})
		}
	}
	if bobCamera == "" {
		t.Fatal("Bob has no receiver for Alice's camera")
	}
	hSSRC := uint32(a.cameraSender.GetParameters().Encodings[0].SSRC)
	eventually(t, "Alice is asked for a keyframe of her h layer", func() bool { return a.plis.count(hSSRC) > 0 })
	// Bob's transport being up asks Alice for a keyframe on his behalf too (the one asked for at his answer may
	// have gone out before his transport could carry it).
	h.s.media.mu.Lock()
	bobPeer := h.s.media.peerLocked(pid, bob.id)
	h.s.media.mu.Unlock()
	asked := a.plis.count(hSSRC)
	h.s.media.askKeyframesFor(bobPeer)
	eventually(t, "Alice is asked for a keyframe once Bob's transport is up", func() bool { return a.plis.count(hSSRC) > asked })

	// The screen publish goes through now; Bob is offered and receives it.
	a.negotiating.Lock()
	a.screen = newTrack(t, webrtc.MimeTypeVP8, "s-"+alice.id, alice.id, "")
	if _, err := a.pc.AddTransceiverFromTrack(a.screen, webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly}); err != nil {
		t.Fatal(err)
	}
	pubText, err := completeLocal(a.pc, true)
	if err != nil {
		t.Fatal(err)
	}
	rep = a.ws.request("rtc_publish", map[string]interface{}{"party_id": pid, "sdp": pubText, "transport_generation": a.gen, "kind": "screen"})
	pl := payloadOf(rep)
	if rep["kind"] != "rtc_answer" || pl["transport_generation"] != float64(a.gen) {
		t.Fatalf("publish: %v", rep)
	}
	if names, _ := pl["track_names"].([]interface{}); len(names) != 1 || names[0] != "s-"+alice.id {
		t.Fatalf("published names: %v", pl["track_names"])
	}
	if err := a.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: pl["sdp"].(string)}); err != nil {
		t.Fatal(err)
	}
	a.negotiating.Unlock()
	go a.write(a.screen, 66*time.Millisecond)
	eventually(t, "Bob receives Alice's screen", func() bool { return b.packets("s-"+alice.id) > 3 })
	firstScreenMid := remoteTracks(b.lastOffer())[alice.id+"/screen"]
	if firstScreenMid == "" {
		t.Errorf("Bob's offer lacks Alice's screen: %v", b.lastOffer()["remote_tracks"])
	}

	// Unpublish: the reply promises an offer generation, and that offer reaches Alice; Bob's next
	// offer no longer carries the screen.
	rep = a.ws.request("rtc_unpublish", map[string]interface{}{"party_id": pid, "transport_generation": a.gen, "track_names": []string{"s-" + alice.id}})
	pl = payloadOf(rep)
	og, ok := pl["offer_generation"].(float64)
	if rep["kind"] != "rtc_unpublished" || !ok {
		t.Fatalf("unpublish: %v", rep)
	}
	eventually(t, "the confirming offer reaches Alice", func() bool {
		o := a.lastOffer()
		return o != nil && o["offer_generation"] == og
	})
	eventually(t, "Bob is offered Alice without her screen", func() bool {
		rt := remoteTracks(b.lastOffer())
		return rt[alice.id+"/screen"] == "" && rt[alice.id+"/camera"] != ""
	})
	eventually(t, "Alice's confirming offer is answered", func() bool { return h.media(pid)[alice.id].AnsweredOffer == uint64(og) })

	// Sharing again on the same section (Alice's packets never stopped): the name is registered
	// anew and Bob is offered the screen on a new section.
	a.negotiating.Lock()
	pubText, err = completeLocal(a.pc, true)
	if err != nil {
		t.Fatal(err)
	}
	rep = a.ws.request("rtc_publish", map[string]interface{}{"party_id": pid, "sdp": pubText, "transport_generation": a.gen, "kind": "screen"})
	pl = payloadOf(rep)
	if names, _ := pl["track_names"].([]interface{}); rep["kind"] != "rtc_answer" || len(names) != 1 || names[0] != "s-"+alice.id {
		t.Fatalf("second publish: %v", rep)
	}
	if err := a.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: pl["sdp"].(string)}); err != nil {
		t.Fatal(err)
	}
	a.negotiating.Unlock()
	eventually(t, "Bob is offered Alice's screen on a new section", func() bool {
		mid := remoteTracks(b.lastOffer())[alice.id+"/screen"]
		return mid != "" && mid != firstScreenMid
	})
	before := b.packets("s-" + alice.id)
	eventually(t, "Bob receives the second share", func() bool { return b.packets("s-"+alice.id) > before+3 })

	// A fake caller is a participant without media.
	h.mustOK(h.do("POST", "/v1/_dev/parties/"+pid+"/fake-callers", alice.token, nil))
	if got := h.media(pid); len(got) != 2 {
		t.Errorf("media members with a fake caller: %v", got)
	}

	// Bob leaves (once his offers are answered): Alice is offered a description without him.
	eventually(t, "no offer is pending", func() bool {
		got := h.media(pid)
		return got[alice.id].PendingOffer == 0 && got[bob.id].PendingOffer == 0
	})
	if rep := b.ws.request("leave", map[string]string{"party_id": pid}); rep["kind"] != "party_state" {
		t.Fatalf("leave: %v", rep)
	}
	eventually(t, "Alice gets a removal offer", func() bool {
		rt := remoteTracks(a.lastOffer())
		return len(rt) == 0 && a.lastOffer() != nil
	})
	eventually(t, "the unit has only Alice", func() bool {
		got := h.media(pid)
		return len(got) == 1 && len(got[alice.id].Forwarded) == 0
	})

	// Nothing left loopback: every candidate the unit handed out, and every one it gathered.
	a.mu.Lock()
	all := append(append([]string{}, a.candidates...), b.candidates...)
	a.mu.Unlock()
	all = append(all, h.media(pid)[alice.id].LocalCandidates...)
	if len(all) == 0 {
		t.Fatal("no candidates seen")
	}
	for _, c := range all {
		if c != "127.0.0.1" {
			t.Errorf("candidate %s is not on loopback", c)
		}
	}
	for _, o := range []*rtcPeer{a, b} {
		if d := o.pc.LocalDescription(); d != nil {
			for _, c := range candidatesOf(d.SDP) {
				if c != "127.0.0.1" {
					t.Errorf("client candidate %s is not on loopback", c)
				}
			}
		}
	}
}

// TestMediaRequestChecks: requests for a transport that is not there, or of an old generation,
// and answers for an offer that is not pending are refused with a reason.
func TestMediaRequestChecks(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)

	// Not seated: refused before anything else.
	ws := h.rtcSocket(bob.token)
	rep := ws.request("rtc_offer", map[string]interface{}{"party_id": pid, "sdp": "v=0"})
	if !strings.Contains(errMessage(rep), "not in the live session") {
		t.Fatalf("offer while not seated: %v", rep)
	}
	a := newRTCPeer(t, h, alice, pid)
	cases := []struct {
		kind    string
		payload map[string]interface{}
		want    string
	}{
		{"rtc_offer", map[string]interface{}{"party_id": pid, "sdp": "not sdp"}, "not a session description"},
		{"rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": 1}, "send rtc_offer first"},
	}
	for _, c := range cases {
		if rep := a.ws.request(c.kind, c.payload); !strings.Contains(errMessage(rep), c.want) {
			t.Errorf("%s: want %q, got %v", c.kind, c.want, rep)
		}
	}
	a.publish()
	gen := a.gen
	for _, c := range []struct {
		kind    string
		payload map[string]interface{}
		want    string
	}{
		{"rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": gen + 7}, "stale transport generation"},
		{"rtc_answer", map[string]interface{}{"party_id": pid, "sdp": "v=0", "transport_generation": gen, "offer_generation": 9}, "not awaiting an answer"},
		{"rtc_unpublish", map[string]interface{}{"party_id": pid, "transport_generation": gen - 1, "track_names": []string{}}, "stale transport generation"},
	} {
		if rep := a.ws.request(c.kind, c.payload); !strings.Contains(errMessage(rep), c.want) {
			t.Errorf("%s: want %q, got %v", c.kind, c.want, rep)
		}
	}
	rep = a.ws.request("rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": gen})
	if p := payloadOf(rep); rep["kind"] != "rtc_connected" || p["transport_generation"] != float64(gen) || p["party_id"] != pid {
		t.Fatalf("rtc_connected: %v", rep)
	}
	// Unpublishing a name the unit never registered acknowledges nothing and promises no offer.
	rep = a.ws.request("rtc_unpublish", map[string]interface{}{"party_id": pid, "transport_generation": gen, "track_names": []string{"s-nothing"}})
	if p := payloadOf(rep); rep["kind"] != "rtc_unpublished" || len(p["track_names"].([]interface{})) != 0 || p["offer_generation"] != nil {
		t.Fatalf("unpublish of an unknown name: %v", rep)
	}
	if !h.media(pid)[alice.id].Connected {
		t.Error("rtc_connected is not shown in the control API")
	}
	// A second offer starts a new transport generation and replaces the first.
	b := newRTCPeer(t, h, alice, pid)
	b.publish()
	if b.gen <= gen {
		t.Fatalf("new transport generation %d after %d", b.gen, gen)
	}
	if got := h.media(pid); len(got) != 1 || got[alice.id].TransportGeneration != b.gen {
		t.Fatalf("after a new offer: %+v", got)
	}
}

// TestMediaSocketCloseEndsTransport: a member whose signaling socket ends can get no more offers,
// so its transport closes and the others are offered a description without it.
func TestMediaSocketCloseEndsTransport(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	a := newRTCPeer(t, h, alice, pid)
	b := newRTCPeer(t, h, bob, pid)
	a.publish()
	b.publish()
	eventually(t, "Alice receives Bob's camera", func() bool { return a.packets("v-"+bob.id) > 3 })
	b.ws.c.Close()
	eventually(t, "Alice is offered a description without Bob", func() bool {
		o := a.lastOffer()
		return o != nil && len(remoteTracks(o)) == 0
	})
	eventually(t, "the unit has only Alice", func() bool {
		got := h.media(pid)
		return len(got) == 1 && len(got[alice.id].Forwarded) == 0
	})
}

// A bundled offer from a JSEP offerer puts its later sections at port 0 with a=bundle-only; they
// still send, so their tracks count as published. A section at port 0 without it is rejected.
func TestSendTrackNamesCountsBundleOnlySections(t *testing.T) {
	const sdpText = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n" +
		"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendonly\r\na=msid:m a-m\r\na=rtpmap:111 OPUS/48000/2\r\n" +
		"m=video 0 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=bundle-only\r\na=mid:1\r\na=sendonly\r\na=msid:m s-m\r\na=rtpmap:96 VP8/90000\r\n" +
		"m=video 0 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\na=sendonly\r\na=msid:m v-m\r\na=rtpmap:96 VP8/90000\r\n"
	got := sendTrackNames(sdpText)
	if strings.Join(got, ",") != "a-m,s-m" {
		t.Fatalf("sendTrackNames = %v, want [a-m s-m]", got)
	}
}
