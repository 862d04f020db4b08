package server

import (
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"sort"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/interceptor"
	"github.com/pion/logging"
	"github.com/pion/rtcp"
	"github.com/pion/sdp/v3"
	"github.com/pion/webrtc/v3"
)

// The forwarding unit: one WebRTC peer connection per party participant that sent an rtc_offer.
// Every member's audio, one layer of its camera and its screen are forwarded, RTP unchanged
// (header extensions dropped, since their ids belong to the sender's session), to every other
// member of the same party on a send-only section of its own. Whenever what a member receives
// changes, the unit sends that member an offer of its own ("rtc_offer" with remote_tracks);
// sections are never reused for another track, so a client never sees a direction change
// other than to inactive.
//
// Locking: mediaUnit.mu guards every room, peer and source field. It is never taken while
// Server.mu is held by the same goroutine for longer than a map look-up; hooks called under
// Server.mu hand their work to a goroutine. PeerConnection.Close and anything that waits for
// pion's goroutines runs without mediaUnit.mu, because pion's callbacks take it.

// refusePublishWhilePending is the exact refusal text a client rolls back on.
const refusePublishWhilePending = "cannot publish while an SFU renegotiation is pending"

// preferredCameraLayers is the order in which a camera's simulcast layer is chosen for
// forwarding: the middle layer suits the small tiles of a group call.
var preferredCameraLayers = []string{"h", "f", "q"}

// MediaConfig chooses where the forwarding unit's ICE agent may gather candidates.
type MediaConfig struct {
	// AnyInterface lets ICE use every interface; by default only 127.0.0.1 is used, so tests and
	// development never send media off the machine.
	AnyInterface bool
}

type mediaUnit struct {
	s   *Server
	api *webrtc.API
	cfg MediaConfig

	mu      sync.Mutex
	nextGen uint64
	rooms   map[string]*mediaRoom
}

type mediaRoom struct {
	partyID string
	peers   map[string]*mediaPeer // by user id
}

type mediaPeer struct {
	room   *mediaRoom
	userID string
	conn   *wsConn
	pc     *webrtc.PeerConnection
	gen    uint64

	offerGen     uint64 // last server offer generation handed out
	pendingOffer uint64 // server offer awaiting its answer (0: none)
	needsOffer   bool   // a change arrived while an offer was pending
	answered     uint64 // last server offer answered
	connected    bool   // the client reported media flowing (rtc_connected)
	closed       bool
	iceState     atomic.Value // string

	localCandidates []string
	names           map[string]bool // track names registered from this member's offers
	unpublished     map[string]bool // names the member unpublished; their packets are ignored
	sources         map[string]*mediaSource
	forwards        map[*mediaSource]*mediaForward
	keyframeAsks    int64
}

// mediaSource is one published track of a member, possibly in several simulcast layers.
type mediaSource struct {
	owner     *mediaPeer
	key       string // the client's track id
	kind      string // camera, screen, audio
	chosenRID string
	codec     webrtc.RTPCodecCapability
	ssrc      uint32 // SSRC of the forwarded layer, for keyframe requests (atomic)
	removed   int32  // 1 once unpublished or its owner left (atomic)

	mu       sync.RWMutex // guards forwards for the packet loops
	fwd      []*mediaForward
	layers   map[string]*layerStats // by rid ("" without simulcast)
	plis     int64
	received int64
}

type layerStats struct {
	rid     string
	ssrc    uint32
	packets int64
	bytes   int64
}

// mediaForward is one source sent to one subscriber.
type mediaForward struct {
	src       *mediaSource
	to        *mediaPeer
	track     *webrtc.TrackLocalStaticRTP
	sender    *webrtc.RTPSender
	trans     *webrtc.RTPTransceiver
	offeredIn uint64 // server offer that first carried it
	active    int32  // 1 once that offer was answered
	packets   int64
	bytes     int64
	plis      int64
}

func newMediaUnit(s *Server, cfg MediaConfig) (*mediaUnit, error) {
	m := &webrtc.MediaEngine{}
	if err := m.RegisterDefaultCodecs(); err != nil {
		return nil, err
	}
	for _, uri := range []string{"urn:ietf:params:rtp-hdrext:sdes:mid", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
		"urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"} {
		if err := m.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: uri}, webrtc.RTPCodecTypeVideo); err != nil {
			return nil, err
		}
	}
	if err := m.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: "urn:ietf:params:rtp-hdrext:sdes:mid"}, webrtc.RTPCodecTypeAudio); err != nil {
		return nil, err
	}
	ir := &interceptor.Registry{}
	if err := webrtc.RegisterDefaultInterceptors(m, ir); err != nil {
		return nil, err
	}
	se := mediaSettings(cfg)
	// pion logs to stdout by default, where only the "listening on" line may appear.
	lf := logging.NewDefaultLoggerFactory()
	lf.Writer = s.log.Writer()
	se.LoggerFactory = lf
	api := webrtc.NewAPI(webrtc.WithMediaEngine(m), webrtc.WithInterceptorRegistry(ir), webrtc.WithSettingEngine(se))
	return &mediaUnit{s: s, api: api, cfg: cfg, rooms: map[string]*mediaRoom{}}, nil
}

// mediaSettings is the ICE policy: ice-lite (the clients are full agents and learn our address
// from the answer), no mDNS, no STUN, and unless told otherwise only IPv4 loopback.
func mediaSettings(cfg MediaConfig) webrtc.SettingEngine {
	se := webrtc.SettingEngine{}
	se.SetLite(true)
	se.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	if cfg.AnyInterface {
		se.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4, webrtc.NetworkTypeUDP6})
	} else {
		se.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
		se.SetIncludeLoopbackCandidate(true)
		se.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
	}
	return se
}

// loopbackSettings is the same ICE policy for a full (non-lite) agent; the Go tests' clients use it.
func loopbackSettings() webrtc.SettingEngine {
	se := webrtc.SettingEngine{}
	se.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	se.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
	se.SetIncludeLoopbackCandidate(true)
	se.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
	return se
}

func kindOfTrackID(id string, codec webrtc.RTPCodecType) string {
	switch {
	case strings.HasPrefix(id, "s-"):
		return "screen"
	case strings.HasPrefix(id, "a-"):
		return "audio"
	case codec == webrtc.RTPCodecTypeAudio:
		return "audio"
	}
	return "camera"
}

var trackPrefix = map[string]string{"camera": "v-", "screen": "s-", "audio": "a-"}

// ---- requests ------------------------------------------------------------------------------

// rtcRequest runs one checked rtc_* request. Only participants of the party's live session
// send or receive media; fake callers are participants without a socket and never get here.
func (s *Server) rtcRequest(c *wsConn, kind, pid string, o *obj) (string, interface{}, string) {
	s.mu.Lock()
	p := s.parties[pid]
	seated := p != nil && p.participant(c.userID) != nil
	s.mu.Unlock()
	if !seated {
		return "", nil, fmt.Sprintf("%s: you are not in the live session of party %s; join it first", kind, pid)
	}
	return s.media.request(c, kind, pid, o)
}

func (u *mediaUnit) request(c *wsConn, kind, pid string, o *obj) (string, interface{}, string) {
	switch kind {
	case "rtc_offer":
		return u.offer(c, pid, o.m["sdp"])
	}
	gen, _ := o.uint("transport_generation", true)
	u.mu.Lock()
	p := u.peerLocked(pid, c.userID)
	if p == nil || p.gen != gen {
		cur := uint64(0)
		if p != nil {
			cur = p.gen
		}
		u.mu.Unlock()
		if cur == 0 {
			return "", nil, fmt.Sprintf("%s: no media transport of yours in party %s; send rtc_offer first", kind, pid)
		}
		return "", nil, fmt.Sprintf("%s: stale transport generation %d (current %d)", kind, gen, cur)
	}
	defer u.mu.Unlock()
	switch kind {
	case "rtc_connected":
		p.connected = true
		return "rtc_connected", map[string]interface{}{"party_id": pid, "transport_generation": gen}, ""
	case "rtc_answer":
		og, _ := o.uint("offer_generation", true)
		return u.answerLocked(p, pid, og, jsonString(o.m["sdp"]))
	case "rtc_publish":
		return u.publishLocked(p, pid, jsonString(o.m["sdp"]))
	case "rtc_unpublish":
		var names []string
		for _, raw := range mustArray(o.m["track_names"]) {
			names = append(names, jsonString(raw))
		}
		return u.unpublishLocked(p, pid, names)
	}
	return "", nil, "unknown kind " + kind
}

func (u *mediaUnit) peerLocked(pid, uid string) *mediaPeer {
	if r := u.rooms[pid]; r != nil {
		return r.peers[uid]
	}
	return nil
}

// offer starts a new transport of the member (replacing its previous one) and answers.
func (u *mediaUnit) offer(c *wsConn, pid string, raw json.RawMessage) (string, interface{}, string) {
	offerSDP := jsonString(raw)
	if msg := checkSDP(offerSDP); msg != "" {
		return "", nil, "rtc_offer: " + msg
	}
	pc, err := u.api.NewPeerConnection(webrtc.Configuration{BundlePolicy: webrtc.BundlePolicyMaxBundle,
		RTCPMuxPolicy: webrtc.RTCPMuxPolicyRequire})
	if err != nil {
		return "", nil, "rtc_offer: cannot create a peer connection: " + err.Error()
	}
	if err := pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: offerSDP}); err != nil {
		pc.Close()
		return "", nil, "rtc_offer: the offer was not accepted: " + err.Error()
	}
	answer, err := completeLocal(pc, false)
	if err != nil {
		pc.Close()
		return "", nil, "rtc_offer: " + err.Error()
	}

	u.mu.Lock()
	var old *webrtc.PeerConnection
	if prev := u.peerLocked(pid, c.userID); prev != nil {
		old = u.dropPeerLocked(prev)
	}
	r := u.rooms[pid]
	if r == nil {
		r = &mediaRoom{partyID: pid, peers: map[string]*mediaPeer{}}
		u.rooms[pid] = r
	}
	u.nextGen++
	p := &mediaPeer{room: r, userID: c.userID, conn: c, pc: pc, gen: u.nextGen, names: map[string]bool{},
		unpublished: map[string]bool{}, sources: map[string]*mediaSource{}, forwards: map[*mediaSource]*mediaForward{},
		localCandidates: candidatesOf(answer)}
	p.iceState.Store("new")
	for _, n := range sendTrackNames(offerSDP) {
		p.names[n] = true
	}
	r.peers[c.userID] = p
	u.wirePeerLocked(p)
	// Everything the others already publish goes to the newcomer in the unit's first offer, which
	// the socket sends after this reply.
	for _, other := range r.peers {
		if other == p {
			continue
		}
		for _, src := range other.sources {
			u.subscribeLocked(src, p)
		}
	}
	if len(p.forwards) > 0 {
		u.negotiateLocked(p)
	}
	u.mu.Unlock()
	if old != nil {
		go old.Close()
	}
	u.s.logf("media party %s user %s: transport %d answered (%d candidates)", pid, c.userID, p.gen, len(p.localCandidates))
	return "rtc_answer", map[string]interface{}{"party_id": pid, "sdp": answer, "transport_generation": p.gen}, ""
}

func (u *mediaUnit) answerLocked(p *mediaPeer, pid string, og uint64, answerSDP string) (string, interface{}, string) {
	if p.pendingOffer == 0 || og != p.pendingOffer {
		return "", nil, fmt.Sprintf("rtc_answer: offer generation %d is not awaiting an answer (pending: %d)", og, p.pendingOffer)
	}
	if msg := checkSDP(answerSDP); msg != "" {
		return "", nil, "rtc_answer: " + msg
	}
	if err := p.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: answerSDP}); err != nil {
		return "", nil, "rtc_answer: the answer was not accepted: " + err.Error()
	}
	p.pendingOffer = 0
	p.answered = og
	for _, f := range p.forwards {
		if f.offeredIn != 0 && f.offeredIn <= og && atomic.CompareAndSwapInt32(&f.active, 0, 1) {
			f.src.owner.askKeyframe(f.src) // the new receiver needs a keyframe to start decoding
		}
	}
	if p.needsOffer {
		u.negotiateLocked(p)
	}
	return "rtc_answered", map[string]interface{}{"party_id": pid, "transport_generation": p.gen, "offer_generation": og}, ""
}

func (u *mediaUnit) publishLocked(p *mediaPeer, pid, offerSDP string) (string, interface{}, string) {
	if p.pendingOffer != 0 || p.pc.SignalingState() != webrtc.SignalingStateStable {
		return "", nil, refusePublishWhilePending
	}
	if msg := checkSDP(offerSDP); msg != "" {
		return "", nil, "rtc_publish: " + msg
	}
	if err := p.pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: offerSDP}); err != nil {
		return "", nil, "rtc_publish: the offer was not accepted: " + err.Error()
	}
	answer, err := completeLocal(p.pc, false)
	if err != nil {
		return "", nil, "rtc_publish: " + err.Error()
	}
	names := []string{}
	for _, n := range sendTrackNames(offerSDP) {
		if !p.names[n] || p.unpublished[n] {
			names = append(names, n)
			p.names[n] = true
			delete(p.unpublished, n)
		}
	}
	u.s.logf("media party %s user %s: published %v", pid, p.userID, names)
	return "rtc_answer", map[string]interface{}{"party_id": pid, "sdp": answer, "transport_generation": p.gen, "track_names": names}, ""
}

// unpublishLocked removes the named tracks from every other member and promises the offer that
// confirms the removal to the sender.
func (u *mediaUnit) unpublishLocked(p *mediaPeer, pid string, names []string) (string, interface{}, string) {
	acked := []string{}
	for _, n := range names {
		if !p.names[n] || p.unpublished[n] {
			continue
		}
		p.unpublished[n] = true
		acked = append(acked, n)
		if src := p.sources[n]; src != nil {
			u.removeSourceLocked(src)
		}
	}
	reply := map[string]interface{}{"party_id": pid, "transport_generation": p.gen, "track_names": acked}
	if len(acked) > 0 {
		// The next offer to this member is the confirmation, whether it goes out now or after the
		// answer to the one pending.
		reply["offer_generation"] = p.offerGen + 1
		p.needsOffer = true
		u.negotiateLocked(p)
	}
	u.s.logf("media party %s user %s: unpublished %v", pid, p.userID, acked)
	return "rtc_unpublished", reply, ""
}

// ---- negotiation ---------------------------------------------------------------------------

// negotiateLocked sends the member an offer with its current forwarded tracks, or remembers to
// once its pending offer is answered.
func (u *mediaUnit) negotiateLocked(p *mediaPeer) {
	if p.closed {
		return
	}
	if p.pendingOffer != 0 || p.pc.SignalingState() != webrtc.SignalingStateStable {
		p.needsOffer = true
		return
	}
	p.needsOffer = false
	offer, err := completeLocal(p.pc, true)
	if err != nil {
		u.s.logf("media party %s user %s: offer failed: %v", p.room.partyID, p.userID, err)
		return
	}
	p.offerGen++
	p.pendingOffer = p.offerGen
	tracks := []map[string]interface{}{}
	for _, f := range p.sortedForwards() {
		if f.offeredIn == 0 {
			f.offeredIn = p.offerGen
		}
		tracks = append(tracks, map[string]interface{}{"mid": f.trans.Mid(), "member_id": f.src.owner.userID, "kind": f.src.kind})
	}
	p.conn.push("rtc_offer", map[string]interface{}{"party_id": p.room.partyID, "sdp": offer,
		"transport_generation": p.gen, "offer_generation": p.offerGen, "remote_tracks": tracks})
	u.s.logf("media party %s user %s: offer %d with %d remote tracks", p.room.partyID, p.userID, p.offerGen, len(tracks))
}

func (p *mediaPeer) sortedForwards() []*mediaForward {
	out := make([]*mediaForward, 0, len(p.forwards))
	for _, f := range p.forwards {
		out = append(out, f)
	}
	sort.Slice(out, func(i, j int) bool { return out[i].trans.Mid() < out[j].trans.Mid() })
	return out
}

// completeLocal creates an offer or answer, sets it locally and returns it with every candidate
// (the clients do not trickle).
func completeLocal(pc *webrtc.PeerConnection, offer bool) (string, error) {
	var desc webrtc.SessionDescription
	var err error
	if offer {
		desc, err = pc.CreateOffer(nil)
	} else {
		desc, err = pc.CreateAnswer(nil)
	}
	if err != nil {
		return "", err
	}
	gathered := webrtc.GatheringCompletePromise(pc)
	if err := pc.SetLocalDescription(desc); err != nil {
		return "", err
	}
	// A timer of our own, stopped at once: time.After would hold its timer for the whole 5 s
	// after every description.
	timeout := time.NewTimer(5 * time.Second)
	defer timeout.Stop()
	select {
	case <-gathered:
	case <-timeout.C:
		return "", errors.New("ICE gathering did not complete within 5 s")
	}
	return pc.LocalDescription().SDP, nil
}

// ---- media ---------------------------------------------------------------------------------

// wirePeerLocked installs the peer's callbacks. They run on pion's goroutines.
func (u *mediaUnit) wirePeerLocked(p *mediaPeer) {
	p.pc.OnICEConnectionStateChange(func(st webrtc.ICEConnectionState) {
		p.iceState.Store(st.String())
		if st == webrtc.ICEConnectionStateFailed {
			u.s.logf("media party %s user %s: ICE failed on transport %d", p.room.partyID, p.userID, p.gen)
		}
	})
	p.pc.OnTrack(func(tr *webrtc.TrackRemote, rcv *webrtc.RTPReceiver) { u.readTrack(p, tr, rcv) })
	p.pc.OnConnectionStateChange(func(st webrtc.PeerConnectionState) {
		if st == webrtc.PeerConnectionStateConnected {
			go u.askKeyframesFor(p)
		}
	})
}

// askKeyframesFor asks the senders of everything forwarded to p for a keyframe, once p's transport is up: the
// keyframe asked for when p answered went out before the transport could carry it whenever the answer came first,
// and p would wait for one until someone else asked.
func (u *mediaUnit) askKeyframesFor(p *mediaPeer) {
	u.mu.Lock()
	var sources []*mediaSource
	for _, f := range p.forwards {
		if atomic.LoadInt32(&f.active) == 1 {
			sources = append(sources, f.src)
		}
	}
	u.mu.Unlock()
	for _, src := range sources {
		src.owner.askKeyframe(src)
	}
}

// readTrack reads one incoming track (one simulcast layer) to its end, counting and forwarding.
func (u *mediaUnit) readTrack(p *mediaPeer, tr *webrtc.TrackRemote, rcv *webrtc.RTPReceiver) {
	key := tr.ID()
	rid := tr.RID()
	var rids []string
	seenRID := map[string]bool{}
	for _, t := range rcv.Tracks() {
		if r := t.RID(); r != "" && !seenRID[r] {
			seenRID[r] = true
			rids = append(rids, r)
		}
	}
	var src *mediaSource
	var layer *layerStats
	lookup := func() {
		u.mu.Lock()
		defer u.mu.Unlock()
		src, layer = nil, nil
		if p.closed || p.unpublished[key] {
			return
		}
		src = p.sources[key]
		if src == nil {
			src = &mediaSource{owner: p, key: key, kind: kindOfTrackID(key, tr.Kind()), codec: tr.Codec().RTPCodecCapability,
				layers: map[string]*layerStats{}, chosenRID: chooseLayer(rids)}
			p.sources[key] = src
			u.s.logf("media party %s user %s: receiving %s %q (layers %v, forwarding %q)", p.room.partyID, p.userID, src.kind, key, rids, src.chosenRID)
			for _, other := range p.room.peers {
				if other != p && !other.closed {
					u.subscribeLocked(src, other)
					u.negotiateLocked(other)
				}
			}
		}
		if src.layers[rid] == nil {
			src.layers[rid] = &layerStats{rid: rid, ssrc: uint32(tr.SSRC())}
		}
		if rid == src.chosenRID {
			atomic.StoreUint32(&src.ssrc, uint32(tr.SSRC()))
		}
		layer = src.layers[rid]
	}
	lookup()
	for {
		pkt, _, err := tr.ReadRTP()
		if err != nil {
			return
		}
		if src == nil || atomic.LoadInt32(&src.removed) == 1 {
			lookup() // unpublished, or published again on the same section
			if src == nil {
				continue
			}
		}
		atomic.AddInt64(&layer.packets, 1)
		atomic.AddInt64(&layer.bytes, int64(len(pkt.Payload)))
		atomic.AddInt64(&src.received, 1)
		if rid != src.chosenRID {
			continue
		}
		pkt.Header.Extension = false
		pkt.Header.Extensions = nil
		src.mu.RLock()
		for _, f := range src.fwd {
			if atomic.LoadInt32(&f.active) == 0 {
				continue
			}
			if f.track.WriteRTP(pkt) == nil {
				atomic.AddInt64(&f.packets, 1)
				atomic.AddInt64(&f.bytes, int64(len(pkt.Payload)))
			}
		}
		src.mu.RUnlock()
	}
}

func chooseLayer(rids []string) string {
	have := map[string]bool{}
	for _, r := range rids {
		have[r] = true
	}
	for _, r := range preferredCameraLayers {
		if have[r] {
			return r
		}
	}
	if len(rids) > 0 {
		return rids[0]
	}
	return ""
}

// subscribeLocked adds a send-only section carrying src to the subscriber (negotiated later).
func (u *mediaUnit) subscribeLocked(src *mediaSource, to *mediaPeer) {
	if to.forwards[src] != nil || atomic.LoadInt32(&src.removed) == 1 {
		return
	}
	owner := src.owner.userID
	track, err := webrtc.NewTrackLocalStaticRTP(src.codec, trackPrefix[src.kind]+owner, owner)
	if err != nil {
		u.s.logf("media: cannot make a track for %s: %v", src.key, err)
		return
	}
	trans, err := to.pc.AddTransceiverFromTrack(track, webrtc.RTPTransceiverInit{Direction: webrtc.RTPTransceiverDirectionSendonly})
	if err != nil {
		u.s.logf("media: cannot add a section for %s to %s: %v", src.key, to.userID, err)
		return
	}
	f := &mediaForward{src: src, to: to, track: track, sender: trans.Sender(), trans: trans}
	to.forwards[src] = f
	src.mu.Lock()
	src.fwd = append(src.fwd, f)
	src.mu.Unlock()
	go u.readFeedback(f)
}

// readFeedback turns a subscriber's keyframe requests into one to the sender.
func (u *mediaUnit) readFeedback(f *mediaForward) {
	for {
		pkts, _, err := f.sender.ReadRTCP()
		if err != nil {
			return
		}
		for _, pk := range pkts {
			switch pk.(type) {
			case *rtcp.PictureLossIndication, *rtcp.FullIntraRequest:
				atomic.AddInt64(&f.plis, 1)
				atomic.AddInt64(&f.src.plis, 1)
				f.src.owner.askKeyframe(f.src)
			}
		}
	}
}

func (p *mediaPeer) askKeyframe(src *mediaSource) {
	ssrc := atomic.LoadUint32(&src.ssrc)
	if src.kind == "audio" || ssrc == 0 {
		return
	}
	atomic.AddInt64(&p.keyframeAsks, 1)
	go p.pc.WriteRTCP([]rtcp.Packet{&rtcp.PictureLossIndication{MediaSSRC: ssrc}})
}

// removeSourceLocked stops forwarding src and tells every subscriber with a new offer.
func (u *mediaUnit) removeSourceLocked(src *mediaSource) {
	if !atomic.CompareAndSwapInt32(&src.removed, 0, 1) {
		return
	}
	delete(src.owner.sources, src.key)
	src.mu.Lock()
	fwd := src.fwd
	src.fwd = nil
	src.mu.Unlock()
	for _, f := range fwd {
		delete(f.to.forwards, src)
		if !f.to.closed {
			if err := f.to.pc.RemoveTrack(f.sender); err != nil {
				u.s.logf("media: removing %s from %s: %v", src.key, f.to.userID, err)
			}
			u.negotiateLocked(f.to)
		}
	}
}

// dropPeerLocked takes a peer out of its room; the caller closes the returned connection
// without holding u.mu.
func (u *mediaUnit) dropPeerLocked(p *mediaPeer) *webrtc.PeerConnection {
	if p.closed {
		return nil
	}
	p.closed = true
	if p.room.peers[p.userID] == p {
		delete(p.room.peers, p.userID)
	}
	for _, src := range p.sources {
		u.removeSourceLocked(src)
	}
	for src, f := range p.forwards {
		src.mu.Lock()
		kept := src.fwd[:0]
		for _, x := range src.fwd {
			if x != f {
				kept = append(kept, x)
			}
		}
		src.fwd = kept
		src.mu.Unlock()
	}
	p.forwards = map[*mediaSource]*mediaForward{}
	if len(p.room.peers) == 0 {
		delete(u.rooms, p.room.partyID)
	}
	u.s.logf("media party %s user %s: transport %d closed", p.room.partyID, p.userID, p.gen)
	return p.pc
}

// ---- lifecycle hooks -----------------------------------------------------------------------

// memberLeft closes the member's transport in the party (it left the live session).
func (u *mediaUnit) memberLeft(pid, uid string) {
	u.mu.Lock()
	var pc *webrtc.PeerConnection
	if p := u.peerLocked(pid, uid); p != nil {
		pc = u.dropPeerLocked(p)
	}
	u.mu.Unlock()
	if pc != nil {
		pc.Close()
	}
}

// connClosed closes the transports whose signaling socket ended: their offers cannot arrive.
func (u *mediaUnit) connClosed(c *wsConn) {
	u.mu.Lock()
	var pcs []*webrtc.PeerConnection
	for _, r := range u.rooms {
		for _, p := range r.peers {
			if p.conn == c {
				if pc := u.dropPeerLocked(p); pc != nil {
					pcs = append(pcs, pc)
				}
			}
		}
	}
	u.mu.Unlock()
	for _, pc := range pcs {
		pc.Close()
	}
}

// closeAll ends every transport (reset, shutdown).
func (u *mediaUnit) closeAll() {
	u.mu.Lock()
	var pcs []*webrtc.PeerConnection
	for _, r := range u.rooms {
		for _, p := range r.peers {
			if pc := u.dropPeerLocked(p); pc != nil {
				pcs = append(pcs, pc)
			}
		}
	}
	u.rooms = map[string]*mediaRoom{}
	u.mu.Unlock()
	for _, pc := range pcs {
		pc.Close()
	}
}

// ---- SDP helpers ---------------------------------------------------------------------------

// jsonString reads a JSON string that the request check has already accepted.
func jsonString(raw json.RawMessage) string {
	var v string
	json.Unmarshal(raw, &v)
	return v
}

func mustArray(raw json.RawMessage) []json.RawMessage {
	var v []json.RawMessage
	json.Unmarshal(raw, &v)
	return v
}

// checkSDP refuses text that is not a session description before pion sees it.
func checkSDP(text string) string {
	if !strings.HasPrefix(text, "v=") {
		return "sdp is not a session description: it must begin with \"v=\""
	}
	var d sdp.SessionDescription
	if err := d.Unmarshal([]byte(text)); err != nil {
		return "sdp is not a session description: " + err.Error()
	}
	return ""
}

// sendTrackNames lists the track ids (a=msid or a=ssrc … msid:) of the sections in which the
// description's author sends.
func sendTrackNames(text string) []string {
	var d sdp.SessionDescription
	if d.Unmarshal([]byte(text)) != nil {
		return nil
	}
	var out []string
	seen := map[string]bool{}
	for _, m := range d.MediaDescriptions {
		// Port 0 rejects a section unless it is bundle-only, as an offerer's later bundled sections are.
		if _, bundleOnly := m.Attribute("bundle-only"); m.MediaName.Port.Value == 0 && !bundleOnly {
			continue
		}
		sends := true
		for _, a := range m.Attributes {
			if a.Key == "recvonly" || a.Key == "inactive" {
				sends = false
			}
		}
		if !sends {
			continue
		}
		for _, a := range m.Attributes {
			var f []string
			switch a.Key {
			case "msid":
				f = strings.Fields(a.Value)
			case "ssrc":
				if i := strings.Index(a.Value, " msid:"); i >= 0 {
					f = strings.Fields(a.Value[i+len(" msid:"):])
				}
			}
			if len(f) == 2 && !seen[f[1]] {
				seen[f[1]] = true
				out = append(out, f[1])
			}
		}
	}
	return out
}

// candidatesOf lists the connection addresses of a description's candidates.
func candidatesOf(text string) []string {
	var out []string
	for _, line := range strings.Split(text, "\n") {
		line = strings.TrimSpace(line)
		if !strings.HasPrefix(line, "a=candidate:") {
			continue
		}
		if f := strings.Fields(line); len(f) >= 6 {
			out = append(out, f[4])
		}
	}
	return out
}

// ---- control API view -----------------------------------------------------------------------

type mediaLayerDTO struct {
	RID     string `json:"rid"`
	SSRC    uint32 `json:"ssrc"`
	Packets int64  `json:"packets"`
	Bytes   int64  `json:"bytes"`
}

type mediaReceivedDTO struct {
	TrackID      string          `json:"track_id"`
	Kind         string          `json:"kind"`
	Codec        string          `json:"codec"`
	ForwardedRID string          `json:"forwarded_rid"`
	Packets      int64           `json:"packets"`
	Layers       []mediaLayerDTO `json:"layers"`
	KeyframeReqs int64           `json:"keyframe_requests"`
}

type mediaForwardDTO struct {
	FromUserID string `json:"from_user_id"`
	Kind       string `json:"kind"`
	Mid        string `json:"mid"`
	Active     bool   `json:"active"`
	Packets    int64  `json:"packets"`
	Bytes      int64  `json:"bytes"`
	PLIs       int64  `json:"plis"`
}

type mediaMemberDTO struct {
	UserID              string             `json:"user_id"`
	TransportGeneration uint64             `json:"transport_generation"`
	ICEState            string             `json:"ice_state"`
	Connected           bool               `json:"connected"`
	OfferGeneration     uint64             `json:"offer_generation"`
	PendingOffer        uint64             `json:"pending_offer_generation"`
	KeyframesAsked      int64              `json:"keyframe_requests_sent"`
	AnsweredOffer       uint64             `json:"answered_offer_generation"`
	LocalCandidates     []string           `json:"local_candidates"`
	Received            []mediaReceivedDTO `json:"received"`
	Forwarded           []mediaForwardDTO  `json:"forwarded"`
}

type mediaPartyDTO struct {
	PartyID string           `json:"party_id"`
	Members []mediaMemberDTO `json:"members"`
}

func (u *mediaUnit) snapshot(pid string) []mediaPartyDTO {
	u.mu.Lock()
	defer u.mu.Unlock()
	out := []mediaPartyDTO{}
	for id, r := range u.rooms {
		if pid != "" && id != pid {
			continue
		}
		pd := mediaPartyDTO{PartyID: id, Members: []mediaMemberDTO{}}
		for _, p := range r.peers {
			m := mediaMemberDTO{UserID: p.userID, TransportGeneration: p.gen, ICEState: p.iceState.Load().(string),
				Connected: p.connected, OfferGeneration: p.offerGen, PendingOffer: p.pendingOffer, AnsweredOffer: p.answered,
				KeyframesAsked:  atomic.LoadInt64(&p.keyframeAsks),
				LocalCandidates: append([]string{}, p.localCandidates...), Received: []mediaReceivedDTO{}, Forwarded: []mediaForwardDTO{}}
			for _, src := range p.sources {
				rd := mediaReceivedDTO{TrackID: src.key, Kind: src.kind, Codec: src.codec.MimeType, ForwardedRID: src.chosenRID,
					Packets: atomic.LoadInt64(&src.received), KeyframeReqs: atomic.LoadInt64(&src.plis), Layers: []mediaLayerDTO{}}
				for _, l := range src.layers {
					rd.Layers = append(rd.Layers, mediaLayerDTO{RID: l.rid, SSRC: l.ssrc, Packets: atomic.LoadInt64(&l.packets), Bytes: atomic.LoadInt64(&l.bytes)})
				}
				sort.Slice(rd.Layers, func(i, j int) bool { return rd.Layers[i].RID < rd.Layers[j].RID })
				m.Received = append(m.Received, rd)
			}
			sort.Slice(m.Received, func(i, j int) bool { return m.Received[i].TrackID < m.Received[j].TrackID })
			for _, f := range p.sortedForwards() {
				m.Forwarded = append(m.Forwarded, mediaForwardDTO{FromUserID: f.src.owner.userID, Kind: f.src.kind, Mid: f.trans.Mid(),
					Active: atomic.LoadInt32(&f.active) == 1, Packets: atomic.LoadInt64(&f.packets), Bytes: atomic.LoadInt64(&f.bytes),
					PLIs: atomic.LoadInt64(&f.plis)})
			}
			pd.Members = append(pd.Members, m)
		}
		sort.Slice(pd.Members, func(i, j int) bool { return pd.Members[i].UserID < pd.Members[j].UserID })
		out = append(out, pd)
	}
	sort.Slice(out, func(i, j int) bool { return out[i].PartyID < out[j].PartyID })
	return out
}

func tMedia(c *reqCtx) (int, interface{}, *apiErr) {
	pid := strings.ToLower(c.r.URL.Query().Get("party_id"))
	return 200, map[string]interface{}{"parties": c.s.media.snapshot(pid)}, nil
}
