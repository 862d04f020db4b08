package server

import (
	"encoding/json"
	"fmt"
	"math/rand"
	"strings"
	"time"
	"unicode"
	"unicode/utf8"
)

// The party games the devserver runs itself: the four arcade games (Heads Up, Trivia, Quip,
// Wavelength), Sketch and Imposter. Each party runs at most one game at a time; the server owns
// its phases, turns, deadlines and scores, and sends every member bound to the party its own
// view of the game (what only a role may see stays out of the others' copies). Timed phases
// advance when a player nudges after the deadline, or by the server's own timer shortly after
// it, so a game never waits for a client that went away. Callers hold s.mu.

type gameFamily struct {
	name      string // request prefix's area: "arcade", "drawing", "imposter"
	stateKind string // the state envelope of the family
	what      string // for messages: "No arcade game is running"
}

var (
	familyArcade   = &gameFamily{"arcade", "arcade_state", "arcade game"}
	familyDrawing  = &gameFamily{"drawing", "drawing_state", "Sketch game"}
	familyImposter = &gameFamily{"imposter", "game_state", "Imposter game"}
)

func gameFamilyOf(kind string) *gameFamily {
	switch {
	case strings.HasPrefix(kind, "arcade_"):
		return familyArcade
	case strings.HasPrefix(kind, "drawing_"):
		return familyDrawing
	case strings.HasPrefix(kind, "game_"):
		return familyImposter
	}
	return nil
}

// isGameKind reports whether the devserver runs requests of this kind as a game.
func isGameKind(kind string) bool {
	return gameFamilyOf(kind) != nil && kind != "drawing_stroke"
}

const (
	maxGamePlayers = 12 // more people in the call watch
	gameGrace      = 1500 * time.Millisecond
	maxFeedEntries = 50 // Sketch guesses kept per turn
)

// gameSpec describes one game that a start request can ask for.
type gameSpec struct {
	title      string
	family     *gameFamily
	minPlayers int
	make       func(c *gameCore, now time.Time) partyGame
}

var gameSpecs = map[string]*gameSpec{
	"heads_up":   {"Heads Up", familyArcade, 2, newHeadsUp},
	"trivia":     {"Trivia", familyArcade, 2, newTrivia},
	"quip":       {"Quip", familyArcade, 3, newQuip},
	"wavelength": {"Wavelength", familyArcade, 2, newWavelength},
	"sketch":     {"Sketch", familyDrawing, 2, newSketch},
	"imposter":   {"Imposter", familyImposter, 3, newImposter},
}

type gamePlayer struct {
	id, name string
	score    int64
}

// gameCore is what every game shares: identity, players with scores, the current deadline.
type gameCore struct {
	spec      *gameSpec
	kind      string // the start's name: arcade kind ("heads_up" …), "sketch" or "imposter"
	roundID   string
	sessionID string
	startedBy string
	players   []*gamePlayer
	phase     string
	deadline  time.Time // zero: no timed step pending
	finished  bool      // at its podium (or reveal): a new start replaces it
	rng       *rand.Rand
	scale     float64
}

type partyGame interface {
	core() *gameCore
	// view is the game as uid sees it (the state envelope's "game").
	view(uid string, now time.Time) map[string]interface{}
	// act runs a player's request other than start, nudge and end; it returns an error text.
	act(kind, uid string, o *obj, now time.Time) string
	// timeUp moves on from a phase whose deadline has passed.
	timeUp(now time.Time)
	// drop moves the game on after a player left the call (already gone from players).
	drop(uid string, now time.Time)
}

func (g *gameCore) core() *gameCore { return g }

func (g *gameCore) player(uid string) *gamePlayer {
	for _, p := range g.players {
		if p.id == uid {
			return p
		}
	}
	return nil
}

func (g *gameCore) name(uid string) string {
	if p := g.player(uid); p != nil {
		return p.name
	}
	return "Someone"
}

func (g *gameCore) removePlayer(uid string) bool {
	for i, p := range g.players {
		if p.id == uid {
			g.players = append(g.players[:i:i], g.players[i+1:]...)
			return true
		}
	}
	return false
}

// after sets the deadline d from now, shortened by the party's time scale (tests).
func (g *gameCore) after(now time.Time, d time.Duration) {
	g.deadline = now.Add(g.scaled(d))
}

func (g *gameCore) scaled(d time.Duration) time.Duration {
	if g.scale > 0 && g.scale != 1 {
		d = time.Duration(float64(d) * g.scale)
	}
	if d < time.Millisecond {
		d = time.Millisecond
	}
	return d
}

// finish ends the game in its final phase (podium or reveal), where it waits for a new start.
func (g *gameCore) finish(final string) {
	g.phase, g.finished = final, true
	g.deadline = time.Time{}
}

// tooFew reports that the players left are fewer than the game needs.
func (g *gameCore) tooFew() bool { return len(g.players) < g.spec.minPlayers }

// overAfterLeaver reports that a game is over after a player left: it already was, or too few
// players are left and it goes to its podium.
func (g *gameCore) overAfterLeaver() bool {
	if !g.finished && g.tooFew() {
		g.finish("podium")
	}
	return g.finished
}

// turnOrder gives each player one turn (as guesser, psychic or drawer), in the order they joined.
type turnOrder struct {
	order []string
	turn  int // 1-based
}

func newTurnOrder(ps []*gamePlayer) turnOrder { return turnOrder{order: playerIDs(ps)} }

func (t *turnOrder) current() string { return t.order[t.turn-1] }

// advance starts the next turn; false when every turn has been taken.
func (t *turnOrder) advance() bool {
	if t.turn >= len(t.order) {
		return false
	}
	t.turn++
	return true
}

// skip drops the turn of a player who left, when it is still to come.
func (t *turnOrder) skip(uid string) {
	for i := t.turn; i < len(t.order); i++ {
		if t.order[i] == uid {
			t.order = append(t.order[:i:i], t.order[i+1:]...)
			return
		}
	}
}

// stamp writes the keys every game view carries.
func (g *gameCore) stamp(m map[string]interface{}, uid string, now time.Time, timed bool) map[string]interface{} {
	m["round_id"] = g.roundID
	m["session_id"] = g.sessionID
	m["started_by"] = g.startedBy
	m["you_are_player"] = g.player(uid) != nil
	if timed {
		m["server_now_ms"] = nowMS(now)
		if !g.deadline.IsZero() {
			m["deadline_ms"] = nowMS(g.deadline)
			m["next_event_ms"] = nowMS(g.deadline)
		}
	}
	return m
}

func (g *gameCore) scoreboard() []map[string]interface{} {
	out := make([]map[string]interface{}, 0, len(g.players))
	for _, p := range g.players {
		out = append(out, map[string]interface{}{"user_id": p.id, "display_name": p.name, "score": p.score})
	}
	return out
}

// partyGames is a party's game and the control API's settings for it.
type partyGames struct {
	game   partyGame
	timer  *time.Timer
	armed  time.Time
	scale  float64 // phase durations are multiplied by it (0 = 1)
	manual bool    // no server timer: only nudges and /_test/games/next move on
	seed   *int64  // content and roles in a fixed order

	strokes map[string]*tokenBucket // per member: drawing_stroke messages allowed
	board   strokeBoard             // what the current turn's canvas holds
}

func (s *Server) partyGamesLocked(pid string) *partyGames {
	pg := s.games[pid]
	if pg == nil {
		pg = &partyGames{}
		s.games[pid] = pg
	}
	return pg
}

func (pg *partyGames) current(fam *gameFamily) partyGame {
	if pg == nil || pg.game == nil || pg.game.core().spec.family != fam {
		return nil
	}
	return pg.game
}

// gameStateLocked is the state payload of fam for uid.
func (s *Server) gameStateLocked(pid string, fam *gameFamily, uid string, now time.Time) map[string]interface{} {
	out := map[string]interface{}{"party_id": pid}
	if g := s.games[pid].current(fam); g != nil {
		out["game"] = g.view(uid, now)
	}
	return out
}

// pushGameLocked sends every socket bound to the party (but except) its view of fam's state.
func (s *Server) pushGameLocked(p *Party, fam *gameFamily, except *wsConn) {
	now := time.Now()
	views := map[string]map[string]interface{}{}
	for _, c := range s.conns {
		if c == except || !c.isBound(p.ID) {
			continue
		}
		v := views[c.userID]
		if v == nil {
			v = s.gameStateLocked(p.ID, fam, c.userID, now)
			views[c.userID] = v
		}
		c.push(fam.stateKind, v)
	}
}

// gameChangedLocked re-arms the party's timer and tells the other bound sockets.
func (s *Server) gameChangedLocked(p *Party, fam *gameFamily, except *wsConn) {
	s.armGameTimerLocked(p.ID)
	s.pushGameLocked(p, fam, except)
}

func (s *Server) armGameTimerLocked(pid string) {
	pg := s.games[pid]
	if pg == nil {
		return
	}
	var dl time.Time
	if pg.game != nil {
		dl = pg.game.core().deadline
	}
	if pg.timer != nil && dl.Equal(pg.armed) {
		return
	}
	if pg.timer != nil {
		pg.timer.Stop()
		pg.timer = nil
	}
	pg.armed = dl
	if dl.IsZero() || pg.manual {
		return
	}
	// The timer names its game by round: a stopped timer can linger in the runtime's timer heap,
	// and must not keep a game that is over alive meanwhile.
	round := pg.game.core().roundID
	wait := time.Until(dl) + pg.game.core().scaled(gameGrace)
	pg.timer = time.AfterFunc(wait, func() { s.gameTimerFired(pid, round, dl) })
}

func (s *Server) gameTimerFired(pid, round string, dl time.Time) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if s.ctx.Err() != nil {
		return
	}
	pg, p := s.games[pid], s.parties[pid]
	if pg == nil || p == nil || pg.game == nil || pg.game.core().roundID != round || !pg.game.core().deadline.Equal(dl) {
		return
	}
	g := pg.game
	pg.timer = nil
	g.timeUp(time.Now())
	s.gameChangedLocked(p, g.core().spec.family, nil)
}

func (s *Server) stopGameTimersLocked() {
	for _, pg := range s.games {
		if pg.timer != nil {
			pg.timer.Stop()
		}
	}
}

// gameRequest runs a validated game request of a party member.
func (s *Server) gameRequest(c *wsConn, kind, pid string, o *obj) (string, interface{}, string) {
	fam := gameFamilyOf(kind)
	op := kind[strings.IndexByte(kind, '_')+1:]
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	now := time.Now()
	if op == "start" {
		if msg := s.startGameLocked(p, c.userID, fam, o, now); msg != "" {
			return "", nil, msg
		}
		s.gameChangedLocked(p, fam, c)
		return fam.stateKind, s.gameStateLocked(p.ID, fam, c.userID, now), ""
	}
	pg := s.games[p.ID]
	g := pg.current(fam)
	if g == nil {
		return "", nil, fmt.Sprintf("No %s is running in this party", fam.what)
	}
	gc := g.core()
	var round string
	json.Unmarshal(o.m["round_id"], &round)
	if round != gc.roundID {
		return "", nil, fmt.Sprintf("Round %s is over; the %s now running is round %s", round, fam.what, gc.roundID)
	}
	switch op {
	case "nudge":
		if gc.deadline.IsZero() || now.Before(gc.deadline) {
			// Early or nothing timed: the state as it stands (the server's timer still runs).
			return fam.stateKind, s.gameStateLocked(p.ID, fam, c.userID, now), ""
		}
		g.timeUp(now)
	case "end":
		if gc.player(c.userID) == nil {
			return "", nil, "Only the players can end the game"
		}
		s.logf("party %s: %s ended by %s", p.ID, gc.spec.title, c.userID)
		pg.game = nil
	default:
		if gc.player(c.userID) == nil {
			return "", nil, "You are watching this game; only its players can play"
		}
		if msg := g.act(kind, c.userID, o, now); msg != "" {
			return "", nil, msg
		}
	}
	s.gameChangedLocked(p, fam, c)
	return fam.stateKind, s.gameStateLocked(p.ID, fam, c.userID, now), ""
}

func (s *Server) startGameLocked(p *Party, uid string, fam *gameFamily, o *obj, now time.Time) string {
	key := map[*gameFamily]string{familyDrawing: "sketch", familyImposter: "imposter"}[fam]
	if fam == familyArcade {
		json.Unmarshal(o.m["game"], &key)
	}
	spec := gameSpecs[key]
	if p.Live == nil {
		return "Start a hang first: games are played in a live call"
	}
	if p.participant(uid) == nil {
		return "Join the call to start a game"
	}
	var players []*gamePlayer
	for _, x := range p.Live.Participants {
		u := s.users[x.UserID]
		if u == nil || u.Kind == "bot" || len(players) == maxGamePlayers {
			continue
		}
		players = append(players, &gamePlayer{id: u.ID, name: u.DisplayName})
	}
	if len(players) < spec.minPlayers {
		return fmt.Sprintf("%s needs at least %d people in the call; %s", spec.title, spec.minPlayers, peopleHere(len(players)))
	}
	pg := s.partyGamesLocked(p.ID)
	if old := pg.game; old != nil && !old.core().finished {
		return fmt.Sprintf("%s is already running; end it before starting another game", old.core().spec.title)
	}
	seed := now.UnixNano()
	if pg.seed != nil {
		seed = *pg.seed
	}
	c := &gameCore{spec: spec, kind: key, roundID: newID(), sessionID: p.Live.ID, startedBy: uid, players: players,
		rng: rand.New(rand.NewSource(seed)), scale: pg.scale}
	old := pg.game
	pg.game = spec.make(c, now)
	if old != nil && old.core().spec.family != fam {
		s.pushGameLocked(p, old.core().spec.family, nil) // the finished game of the other kind is gone
	}
	s.logf("party %s: %s started by %s with %d players (round %s)", p.ID, spec.title, uid, len(players), c.roundID)
	return ""
}

func peopleHere(n int) string {
	if n == 1 {
		return "only 1 is here"
	}
	return fmt.Sprintf("%d are here", n)
}

// gameMemberLeftLocked drops a member who left the call from the party's game.
func (s *Server) gameMemberLeftLocked(p *Party, uid string, now time.Time) {
	pg := s.games[p.ID]
	if pg == nil || pg.game == nil || !pg.game.core().removePlayer(uid) {
		return
	}
	g := pg.game
	g.drop(uid, now)
	s.gameChangedLocked(p, g.core().spec.family, nil)
}

// endGamesLocked ends the party's game with its live session.
func (s *Server) endGamesLocked(p *Party) {
	pg := s.games[p.ID]
	if pg == nil {
		return
	}
	if pg.timer != nil {
		pg.timer.Stop()
	}
	g := pg.game
	delete(s.games, p.ID) // settings of the control API go with it
	if g != nil {
		s.pushGameLocked(p, g.core().spec.family, nil)
	}
}

// pushGameToJoinerLocked gives a socket that binds the party the game running there.
func (s *Server) pushGameToJoinerLocked(p *Party, c *wsConn) {
	if pg := s.games[p.ID]; pg != nil && pg.game != nil {
		fam := pg.game.core().spec.family
		c.push(fam.stateKind, s.gameStateLocked(p.ID, fam, c.userID, time.Now()))
	}
}

// ---- shared checks -------------------------------------------------------------------------

// graphemes counts user-perceived characters closely enough for length limits: combining
// marks, variation selectors and skin-tone modifiers join the character before them, a
// zero-width joiner joins the characters on both sides, and a pair of regional indicators is
// one flag.
func graphemes(s string) int {
	n, flag, joined := 0, false, false
	for _, r := range s {
		switch {
		case r == 0x200D:
			joined = true
			continue
		case joined:
			joined = false
			continue
		case unicode.Is(unicode.Mn, r), unicode.Is(unicode.Me, r),
			r >= 0xFE00 && r <= 0xFE0F, r >= 0x1F3FB && r <= 0x1F3FF, r >= 0xE0020 && r <= 0xE007F:
			continue
		case r >= 0x1F1E6 && r <= 0x1F1FF:
			if flag {
				flag = false
				continue
			}
			flag = true
		default:
			flag = false
		}
		n++
	}
	return n
}

// gameText trims a player's text and checks it against a limit of characters.
func gameText(text, what string, limit int, lines bool) (string, string) {
	text = strings.TrimSpace(text)
	if text == "" {
		return "", fmt.Sprintf("Write %s first", what)
	}
	if graphemes(text) > limit || len(text) > 8*limit {
		return "", fmt.Sprintf("%s can be at most %d characters", capitalise(what), limit)
	}
	if !utf8.ValidString(text) {
		return "", fmt.Sprintf("%s is not valid text", capitalise(what))
	}
	for _, r := range text {
		if unicode.IsControl(r) && !(lines && r == '\n') {
			return "", fmt.Sprintf("%s cannot contain control characters", capitalise(what))
		}
	}
	return text, ""
}

func capitalise(s string) string {
	if s == "" {
		return s
	}
	r, n := utf8.DecodeRuneInString(s)
	return string(unicode.ToUpper(r)) + s[n:]
}

// shuffled returns the items of list in an order drawn from rng.
func shuffled[T any](rng *rand.Rand, list []T) []T {
	out := make([]T, len(list))
	for i, j := range rng.Perm(len(list)) {
		out[i] = list[j]
	}
	return out
}

func playerIDs(ps []*gamePlayer) []string {
	out := make([]string, len(ps))
	for i, p := range ps {
		out[i] = p.id
	}
	return out
}

// ---- control API ---------------------------------------------------------------------------

type gamesConfigDTO struct {
	PartyID   string   `json:"party_id"`
	TimeScale *float64 `json:"time_scale,omitempty"`
	Manual    *bool    `json:"manual,omitempty"`
	Seed      *int64   `json:"seed,omitempty"`
}

// gamesControl reads a control body naming a party and runs fn for that party with s.mu held.
func gamesControl(c *reqCtx, in interface{}, pid *string, fn func(p *Party) (int, interface{}, *apiErr)) (int, interface{}, *apiErr) {
	if e := tbody(c, in); e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	p := c.s.parties[strings.ToLower(*pid)]
	if p == nil {
		return 0, nil, errf(404, "party_not_found", "no party %q", *pid)
	}
	return fn(p)
}

func gamesSettingsDTO(pid string, pg *partyGames) map[string]interface{} {
	scale := pg.scale
	if scale == 0 {
		scale = 1
	}
	out := map[string]interface{}{"party_id": pid, "time_scale": scale, "manual": pg.manual, "seed": nil}
	if pg.seed != nil {
		out["seed"] = *pg.seed
	}
	return out
}

// tGames sets a party's game settings for tests: a time scale for every phase, no server timer
// (only nudges and /_test/games/next move a game on), and a fixed seed for content and roles.
func tGames(c *reqCtx) (int, interface{}, *apiErr) {
	var in gamesConfigDTO
	return gamesControl(c, &in, &in.PartyID, func(p *Party) (int, interface{}, *apiErr) {
		if in.TimeScale != nil && !(*in.TimeScale > 0 && *in.TimeScale <= 10) {
			return 0, nil, errf(400, "invalid_config", "time_scale must be above 0 and at most 10")
		}
		pg := c.s.partyGamesLocked(p.ID)
		if in.TimeScale != nil {
			pg.scale = *in.TimeScale
			if pg.game != nil {
				pg.game.core().scale = pg.scale // from its next phase on
			}
		}
		if in.Manual != nil {
			pg.manual = *in.Manual
			if pg.timer != nil {
				pg.timer.Stop()
				pg.timer = nil
			}
			c.s.armGameTimerLocked(p.ID)
		}
		if in.Seed != nil {
			seed := *in.Seed
			pg.seed = &seed
		}
		return 200, gamesSettingsDTO(p.ID, pg), nil
	})
}

// tGamesNext runs the party game's next timed step now, or with expire_only only moves its
// deadline to now (so that a nudge moves it on).
func tGamesNext(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		PartyID    string `json:"party_id"`
		ExpireOnly bool   `json:"expire_only"`
	}
	return gamesControl(c, &in, &in.PartyID, func(p *Party) (int, interface{}, *apiErr) {
		pg := c.s.games[p.ID]
		if pg == nil || pg.game == nil || pg.game.core().deadline.IsZero() {
			return 0, nil, errf(409, "no_timed_step", "no game of party %s waits for a deadline", p.ID)
		}
		g, now := pg.game, time.Now()
		if in.ExpireOnly {
			g.core().deadline = now
		} else {
			g.timeUp(now)
		}
		c.s.gameChangedLocked(p, g.core().spec.family, nil)
		out := map[string]interface{}{"ok": true, "game": g.core().kind}
		if dl := g.core().deadline; !dl.IsZero() {
			out["deadline_ms"] = nowMS(dl)
		}
		return 200, out, nil
	})
}
