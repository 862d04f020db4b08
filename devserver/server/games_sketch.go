package server

import (
	"encoding/json"
	"fmt"
	"strings"
	"time"
	"unicode/utf8"
)

// Sketch: every player draws once, in the order they joined the call. The drawer picks one of
// three words (15 s; the first is taken when time runs out) and draws it for 75 s while the
// others guess; the turn ends early once everyone has guessed, and its summary shows for 6 s.
// The first right guess scores 100, each later one 20 less (at least 40); the drawer scores 25
// for every player who got it. A guess one letter off (two for words of eight letters or more)
// shows as close.

const (
	sketchChoosing   = 15 * time.Second
	sketchDrawing    = 75 * time.Second
	sketchTurnEnd    = 6 * time.Second
	sketchChoices    = 3
	sketchGuessLimit = 100

	// Strokes: what one frame may carry, and how many frames a member may send.
	strokeMaxOps     = 200
	strokeMaxOpInts  = 202
	strokeMaxInts    = 4096
	strokeBurst      = 40
	strokeRatePerSec = 25
	// What a turn's canvas may hold: more than a drawer's hand makes in a turn (the app takes at
	// most one point per pointer event, so one unbroken stroke through the whole 75 s at 250
	// events a second is 18,750 points), little enough for every watcher to keep and redraw.
	strokeMaxPoints      = 20000 // one stroke
	strokeMaxTurnOps     = 5000  // ops relayed in a turn, undo and clear included
	strokeMaxBoardPoints = 50000 // on the board at once
)

type sketchFeed struct {
	id         uint64
	user, kind string
	text       string
}

type sketchAward struct {
	user   string
	points int64
}

type sketchSummary struct {
	word, drawer string
	awards       []sketchAward
}

type sketch struct {
	*gameCore
	turnOrder           // drawers
	pool       []string // words in the order they are offered
	choices    []string
	word       string
	feed       []sketchFeed
	feedID     uint64
	turnPoints map[string]int64
	guessed    map[string]bool
	summary    *sketchSummary
}

func newSketch(c *gameCore, now time.Time) partyGame {
	g := &sketch{gameCore: c, turnOrder: newTurnOrder(c.players), pool: shuffled(c.rng, sketchWords)}
	g.nextTurn(now)
	return g
}

func (g *sketch) drawer() string { return g.current() }

func (g *sketch) nextTurn(now time.Time) {
	if g.tooFew() || !g.advance() {
		g.finish("podium")
		return
	}
	if len(g.pool) < sketchChoices { // more turns than words: start over
		g.pool = shuffled(g.rng, sketchWords)
	}
	g.choices, g.pool = g.pool[:sketchChoices:sketchChoices], g.pool[sketchChoices:]
	g.phase, g.word, g.feed = "choosing", "", nil
	g.turnPoints, g.guessed = map[string]int64{}, map[string]bool{}
	g.after(now, sketchChoosing)
}

func (g *sketch) choose(i int, now time.Time) {
	g.word, g.phase = g.choices[i], "drawing"
	g.after(now, sketchDrawing)
}

func (g *sketch) endTurn(now time.Time) {
	sum := &sketchSummary{word: g.word, drawer: g.drawer(), awards: []sketchAward{}}
	for _, p := range g.players {
		if pts := g.turnPoints[p.id]; pts > 0 {
			sum.awards = append(sum.awards, sketchAward{p.id, pts})
		}
	}
	g.summary = sum
	g.phase = "turn_end"
	g.after(now, sketchTurnEnd)
}

func maskWord(w string) string {
	var b strings.Builder
	for _, r := range w {
		if r == ' ' || r == '-' {
			b.WriteRune(r)
		} else {
			b.WriteByte('_')
		}
	}
	return b.String()
}

func (g *sketch) view(uid string, now time.Time) map[string]interface{} {
	m := g.stamp(map[string]interface{}{}, uid, now, true)
	players := make([]map[string]interface{}, 0, len(g.players))
	for _, p := range g.players {
		players = append(players, map[string]interface{}{"user_id": p.id, "display_name": p.name, "score": p.score,
			"turn_points": g.turnPoints[p.id], "guessed_this_turn": g.guessed[p.id]})
	}
	feed := make([]map[string]interface{}, 0, len(g.feed))
	for _, f := range g.feed {
		feed = append(feed, map[string]interface{}{"id": f.id, "user_id": f.user, "kind": f.kind, "text": f.text})
	}
	m["phase"], m["turn"], m["turn_count"] = g.phase, g.turn, len(g.order)
	m["drawer_user_id"], m["you_are_drawer"] = g.drawer(), uid == g.drawer()
	m["players"], m["feed"] = players, feed
	switch g.phase {
	case "choosing":
		if uid == g.drawer() {
			m["word_choices"] = g.choices
		}
	case "drawing":
		// The word belongs to the drawer and to whoever has guessed it.
		if uid == g.drawer() || g.guessed[uid] {
			m["word"] = g.word
		} else {
			m["masked_word"] = maskWord(g.word)
		}
	}
	if g.summary != nil && (g.phase == "turn_end" || g.phase == "podium") {
		awards := make([]map[string]interface{}, 0, len(g.summary.awards))
		for _, a := range g.summary.awards {
			awards = append(awards, map[string]interface{}{"user_id": a.user, "points": a.points})
		}
		m["word"] = g.summary.word
		m["turn_summary"] = map[string]interface{}{"word": g.summary.word, "drawer_user_id": g.summary.drawer, "awards": awards}
	}
	return m
}

func (g *sketch) act(kind, uid string, o *obj, now time.Time) string {
	switch kind {
	case "drawing_choose":
		if uid != g.drawer() {
			return "Only the drawer chooses the word"
		}
		if g.phase != "choosing" {
			return "The word for this turn is already chosen"
		}
		n, _ := o.uint("choice", true)
		if n >= uint64(len(g.choices)) {
			return fmt.Sprintf("Choice %d is not one of the %d words offered", n, len(g.choices))
		}
		g.choose(int(n), now)
	case "drawing_guess":
		var text string
		json.Unmarshal(o.m["text"], &text)
		text, msg := gameText(text, "a guess", sketchGuessLimit, false)
		if msg != "" {
			return msg
		}
		switch {
		case g.phase != "drawing":
			return "Guesses are open only while someone draws"
		case uid == g.drawer():
			return "You're drawing; the others guess"
		case g.guessed[uid]:
			return "You already got it"
		}
		g.guess(uid, text, now)
	default:
		return fmt.Sprintf("%q is not a Sketch request", kind)
	}
	return ""
}

func normaliseGuess(s string) string {
	return strings.Join(strings.Fields(strings.ToLower(s)), " ")
}

func (g *sketch) guess(uid, text string, now time.Time) {
	guess, word := normaliseGuess(text), normaliseGuess(g.word)
	g.feedID++
	entry := sketchFeed{id: g.feedID, user: uid, kind: "guess", text: text}
	if guess == word {
		n := int64(0)
		for range g.guessed {
			n++
		}
		pts := 100 - 20*n
		if pts < 40 {
			pts = 40
		}
		g.guessed[uid] = true
		g.turnPoints[uid] += pts
		g.player(uid).score += pts
		if d := g.player(g.drawer()); d != nil {
			g.turnPoints[d.id] += 25
			d.score += 25
		}
		entry.kind, entry.text = "correct", "guessed it!"
	} else if d := editDistance(guess, word); utf8.RuneCountInString(word) >= 4 && (d == 1 || d == 2 && utf8.RuneCountInString(word) >= 8) {
		entry.kind = "close"
	}
	g.feed = append(g.feed, entry)
	if len(g.feed) > maxFeedEntries {
		g.feed = append([]sketchFeed(nil), g.feed[len(g.feed)-maxFeedEntries:]...)
	}
	g.endIfAllGuessed(now)
}

func (g *sketch) endIfAllGuessed(now time.Time) {
	for _, p := range g.players {
		if p.id != g.drawer() && !g.guessed[p.id] {
			return
		}
	}
	g.endTurn(now)
}

func editDistance(a, b string) int {
	ra, rb := []rune(a), []rune(b)
	prev := make([]int, len(rb)+1)
	cur := make([]int, len(rb)+1)
	for j := range prev {
		prev[j] = j
	}
	for i := 1; i <= len(ra); i++ {
		cur[0] = i
		for j := 1; j <= len(rb); j++ {
			cost := 1
			if ra[i-1] == rb[j-1] {
				cost = 0
			}
			cur[j] = min3(prev[j]+1, cur[j-1]+1, prev[j-1]+cost)
		}
		prev, cur = cur, prev
	}
	return prev[len(rb)]
}

func min3(a, b, c int) int {
	if b < a {
		a = b
	}
	if c < a {
		a = c
	}
	return a
}

func (g *sketch) timeUp(now time.Time) {
	switch g.phase {
	case "choosing":
		g.choose(0, now)
	case "drawing":
		g.endTurn(now)
	case "turn_end":
		g.nextTurn(now)
	}
}

func (g *sketch) drop(uid string, now time.Time) {
	delete(g.guessed, uid)
	if g.finished {
		return
	}
	if g.tooFew() {
		if g.phase == "drawing" {
			g.endTurn(now)
		}
		g.finish("podium")
		return
	}
	switch {
	case uid == g.drawer() && g.phase == "choosing":
		g.nextTurn(now)
	case uid == g.drawer() && g.phase == "drawing":
		g.endTurn(now)
	case g.phase == "drawing":
		g.endIfAllGuessed(now)
	}
	g.skip(uid)
}

// ---- strokes -------------------------------------------------------------------------------

// strokeBoard follows a turn's canvas as every watcher builds it from the relayed ops, so that
// what a drawer sends is bounded by what the watchers would hold: points per stroke, ops per turn
// and points on the board. Undo and clear take their strokes off, as on the watchers' canvas.
type strokeBoard struct {
	key     string // round and turn the board belongs to
	ops     int    // ops relayed this turn
	points  int    // points on the board
	strokes []boardStroke
}

type boardStroke struct {
	id     uint64
	points int
}

type strokeOp struct {
	T  string        `json:"t"`
	ID *uint64       `json:"id"`
	P  []json.Number `json:"p"`
}

// apply adds op to the board, or reports the bound it would pass (leaving the board as it was).
func (b *strokeBoard) apply(op strokeOp) (code, msg string) {
	if b.ops >= strokeMaxTurnOps {
		return "too_many_stroke_ops", fmt.Sprintf("drawing_stroke: at most %d ops a turn", strokeMaxTurnOps)
	}
	n := (len(op.P) + 1) / 2
	switch op.T {
	case "s":
		if op.ID != nil {
			if b.points+n > strokeMaxBoardPoints {
				return "board_full", fmt.Sprintf("drawing_stroke: the board holds at most %d points", strokeMaxBoardPoints)
			}
			b.strokes = append(b.strokes, boardStroke{id: *op.ID, points: n})
			b.points += n
		}
	case "p":
		for i := len(b.strokes) - 1; op.ID != nil && i >= 0; i-- {
			if st := &b.strokes[i]; st.id == *op.ID {
				switch {
				case st.points+n > strokeMaxPoints:
					return "stroke_too_long", fmt.Sprintf("drawing_stroke: a stroke holds at most %d points", strokeMaxPoints)
				case b.points+n > strokeMaxBoardPoints:
					return "board_full", fmt.Sprintf("drawing_stroke: the board holds at most %d points", strokeMaxBoardPoints)
				}
				st.points += n
				b.points += n
				break
			}
		}
	case "u":
		if k := len(b.strokes); k > 0 {
			b.points -= b.strokes[k-1].points
			b.strokes = b.strokes[:k-1]
		}
	case "x":
		b.strokes, b.points = nil, 0
	}
	b.ops++
	return "", ""
}

// strokeRefusal is a drawing_stroke that is not relayed (or only in part), with the code of the
// bound it met, if any.
type strokeRefusal struct {
	code, msg string
}

// strokeLocked checks a drawing_stroke against its size and rate bounds and, while a Sketch
// game runs, against the game (only its drawer draws, in the drawing phase of the current turn);
// then it adds its ops to the turn's board. It returns how many of the ops may be relayed (the
// ops from the first that would pass a bound of the board on are dropped), and why the rest were
// not.
func (s *Server) strokeLocked(p *Party, uid string, o *obj) (int, *strokeRefusal) {
	refuse := func(code, format string, args ...interface{}) (int, *strokeRefusal) {
		return 0, &strokeRefusal{code, fmt.Sprintf(format, args...)}
	}
	raws, _ := o.array("ops", true)
	if len(raws) > strokeMaxOps {
		return refuse("stroke_message_too_large", "drawing_stroke: at most %d ops per message, got %d", strokeMaxOps, len(raws))
	}
	ops := make([]strokeOp, len(raws))
	total := 0
	for i, raw := range raws {
		json.Unmarshal(raw, &ops[i])
		if len(ops[i].P) > strokeMaxOpInts {
			return refuse("stroke_message_too_large", "drawing_stroke: op %d carries %d point values; at most %d", i, len(ops[i].P), strokeMaxOpInts)
		}
		total += len(ops[i].P)
	}
	if total > strokeMaxInts {
		return refuse("stroke_message_too_large", "drawing_stroke: at most %d point values per message, got %d", strokeMaxInts, total)
	}
	pg := s.partyGamesLocked(p.ID)
	if !memberBucket(&pg.strokes, uid).take(time.Now(), strokeRatePerSec, strokeBurst) {
		return refuse("rate_limited", "drawing_stroke: too many strokes; at most %d messages a second", strokeRatePerSec)
	}
	var round string
	json.Unmarshal(o.m["round_id"], &round)
	turn, _ := o.uint("turn", true)
	// Without a game (a scripted one) the board follows the round and turn the strokes name.
	if g, _ := pg.current(familyDrawing).(*sketch); g != nil {
		switch {
		case round != g.roundID:
			return refuse("", "drawing_stroke: round %s is over; the current round is %s", round, g.roundID)
		case turn != uint64(g.turn):
			return refuse("", "drawing_stroke: turn %d is over; the current turn is %d", turn, g.turn)
		case uid != g.drawer():
			return refuse("", "drawing_stroke: only this turn's drawer draws")
		case g.phase != "drawing":
			return refuse("", "drawing_stroke: the canvas is open only while the drawer draws")
		}
	}
	if key := fmt.Sprintf("%s/%d", round, turn); pg.board.key != key {
		pg.board = strokeBoard{key: key}
	}
	for i, op := range ops {
		if code, msg := pg.board.apply(op); code != "" {
			s.logf("drawing_stroke of %s in party %s: ops %d to %d dropped (%s)", uid, p.ID, i, len(ops)-1, code)
			return i, &strokeRefusal{code, msg}
		}
	}
	return len(ops), nil
}
