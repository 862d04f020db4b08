package server

import (
	"fmt"
	"math"
	"sort"
	"time"
)

// The four arcade games. Each view is the arcade envelope (kind, round, players, times) with the
// game's own keys beside it in the same object.

// Phase lengths of the arcade games.
const (
	headsUpReady    = 5 * time.Second
	headsUpPlaying  = 60 * time.Second
	headsUpTurnEnd  = 6 * time.Second
	triviaAsking    = 14 * time.Second
	triviaReveal    = 5 * time.Second
	triviaCount     = 8
	quipWriting     = 75 * time.Second
	quipVoting      = 35 * time.Second
	quipResults     = 8 * time.Second
	quipCount       = 3
	quipTextLimit   = 100
	quipVotePoints  = 100
	wavelengthClue  = 45 * time.Second
	wavelengthGuess = 30 * time.Second
	wavelengthShow  = 6 * time.Second
	clueTextLimit   = 40
)

// arcadeAction is one "action" object of arcade_action, read strictly.
type arcadeAction struct {
	typ     string
	correct bool
	n       uint64 // word_index, choice, entry or value
	text    string
}

var arcadeActionTypes = map[string]string{"heads_up": "mark", "trivia": "answer", "quip": "submit or vote", "wavelength": "clue or dial"}

func readArcadeAction(o *obj) (arcadeAction, string) {
	var a arcadeAction
	n, fe := parseObj(o.m["action"], o.strict, `payload key "action"`)
	if fe != nil {
		return a, "arcade_action: " + fe.Message
	}
	a.typ, _ = n.str("type", true)
	switch a.typ {
	case "mark":
		a.correct, _ = n.boolean("correct", true)
		a.n, _ = n.uint("word_index", true)
	case "answer":
		a.n, _ = n.uint("choice", true)
	case "vote":
		a.n, _ = n.uint("entry", true)
	case "dial":
		a.n, _ = n.uint("value", true)
	case "submit", "clue":
		a.text, _ = n.str("text", true)
	case "":
	default:
		n.fail(`payload key "action": unknown action type %q`, a.typ)
	}
	if fe := n.done(); fe != nil {
		return a, "arcade_action: " + fe.Message
	}
	return a, ""
}

func (g *gameCore) arcadeView(uid string, now time.Time) map[string]interface{} {
	m := map[string]interface{}{"kind": g.kind, "players": g.scoreboard()}
	return g.stamp(m, uid, now, true)
}

func (g *gameCore) wrongAction(a arcadeAction) string {
	return fmt.Sprintf("%s takes %s actions, not %q", g.spec.title, arcadeActionTypes[g.kind], a.typ)
}

// ---- Heads Up ------------------------------------------------------------------------------
// Every player guesses once, in the order they joined the call; the others see the word and mark
// it got or passed. A got word scores one point for the guesser.

type huResult struct {
	word    string
	correct bool
}

type headsUp struct {
	*gameCore
	turnOrder  // guessers
	categories []wordCategory
	category   string
	words      []string
	wordIndex  int
	results    []huResult
	turnPoints int64
}

func newHeadsUp(c *gameCore, now time.Time) partyGame {
	g := &headsUp{gameCore: c, turnOrder: newTurnOrder(c.players), categories: shuffled(c.rng, headsUpCategories)}
	g.nextTurn(now)
	return g
}

func (g *headsUp) guesser() string { return g.current() }

func (g *headsUp) nextTurn(now time.Time) {
	if g.tooFew() || !g.advance() {
		g.finish("podium")
		return
	}
	cat := g.categories[(g.turn-1)%len(g.categories)]
	g.phase, g.category, g.words = "ready", cat.name, shuffled(g.rng, cat.words)
	g.wordIndex, g.results, g.turnPoints = 0, nil, 0
	g.after(now, headsUpReady)
}

func (g *headsUp) endTurn(now time.Time) {
	g.phase = "turn_end"
	g.after(now, headsUpTurnEnd)
}

func (g *headsUp) view(uid string, now time.Time) map[string]interface{} {
	m := g.arcadeView(uid, now)
	results := make([]map[string]interface{}, 0, len(g.results))
	for _, r := range g.results {
		results = append(results, map[string]interface{}{"word": r.word, "correct": r.correct})
	}
	m["phase"], m["turn"], m["turn_count"] = g.phase, g.turn, len(g.order)
	m["guesser_user_id"], m["you_are_guesser"] = g.guesser(), uid == g.guesser()
	m["category"], m["word_index"], m["turn_points"], m["results"] = g.category, g.wordIndex, g.turnPoints, results
	// The word is for the clue givers only, while they give clues.
	if g.phase == "playing" && uid != g.guesser() && g.player(uid) != nil && g.wordIndex < len(g.words) {
		m["word"] = g.words[g.wordIndex]
	}
	return m
}

func (g *headsUp) act(kind, uid string, o *obj, now time.Time) string {
	a, msg := readArcadeAction(o)
	if msg != "" {
		return msg
	}
	if a.typ != "mark" {
		return g.wrongAction(a)
	}
	if g.phase != "playing" {
		return "Words can be marked only while a turn is being played"
	}
	if uid == g.guesser() {
		return "The guesser can't mark words; the others mark what you guess"
	}
	if a.n < uint64(g.wordIndex) {
		return "" // a second tap on a word already marked changes nothing
	}
	if a.n > uint64(g.wordIndex) {
		return fmt.Sprintf("Word %d has not been shown yet; the current word is %d", a.n, g.wordIndex)
	}
	g.results = append(g.results, huResult{g.words[g.wordIndex], a.correct})
	if a.correct {
		g.turnPoints++
		if p := g.player(g.guesser()); p != nil {
			p.score++
		}
	}
	g.wordIndex++
	if g.wordIndex == len(g.words) {
		g.endTurn(now)
	}
	return ""
}

func (g *headsUp) timeUp(now time.Time) {
	switch g.phase {
	case "ready":
		g.phase = "playing"
		g.after(now, headsUpPlaying)
	case "playing":
		g.endTurn(now)
	case "turn_end":
		g.nextTurn(now)
	}
}

func (g *headsUp) drop(uid string, now time.Time) {
	if g.overAfterLeaver() {
		return
	}
	if uid == g.guesser() && (g.phase == "ready" || g.phase == "playing") {
		g.endTurn(now)
	}
	g.skip(uid)
}

// ---- Trivia --------------------------------------------------------------------------------
// Multiple-choice questions, 14 s each; a right answer scores 50, up to 50 more the sooner it
// comes, and 50 for each right answer before it in a row (up to 150 more). The reveal comes early
// once everyone answered.

type trivia struct {
	*gameCore
	questions []triviaQuestion
	number    int                // 1-based
	choices   map[string]int     // this question's answers
	left      map[string]float64 // the share of the question's time left at each answer
	streaks   map[string]int
	gained    map[string]int64
}

// triviaPoints is what a right answer gains: 50, plus 10 for each fifth of the question's time
// still left when it came (an answer at once gains the whole 50 more), plus 50 for each right
// answer before it in a row, counting at most three.
func triviaPoints(left float64, streak int) int64 {
	left = math.Max(0, math.Min(1, left))
	if streak > 3 {
		streak = 3
	}
	return 50 + 10*int64(math.Round(5*left)) + 50*int64(streak)
}

func newTrivia(c *gameCore, now time.Time) partyGame {
	g := &trivia{gameCore: c, streaks: map[string]int{}, questions: shuffled(c.rng, triviaQuestions)[:triviaCount]}
	g.next(now)
	return g
}

func (g *trivia) next(now time.Time) {
	if g.number == len(g.questions) || g.tooFew() {
		g.finish("podium")
		return
	}
	g.number++
	g.phase, g.choices, g.left, g.gained = "question", map[string]int{}, map[string]float64{}, map[string]int64{}
	g.after(now, triviaAsking)
}

func (g *trivia) reveal(now time.Time) {
	q := g.questions[g.number-1]
	for _, p := range g.players {
		c, ok := g.choices[p.id]
		if !ok || c != q.correct {
			g.streaks[p.id] = 0
			continue
		}
		g.gained[p.id] = triviaPoints(g.left[p.id], g.streaks[p.id])
		g.streaks[p.id]++
		p.score += g.gained[p.id]
	}
	g.phase = "reveal"
	g.after(now, triviaReveal)
}

func (g *trivia) view(uid string, now time.Time) map[string]interface{} {
	m := g.arcadeView(uid, now)
	q := g.questions[g.number-1]
	answered := make([]map[string]interface{}, 0, len(g.players))
	for _, p := range g.players {
		_, ok := g.choices[p.id]
		answered = append(answered, map[string]interface{}{"user_id": p.id, "answered": ok})
	}
	m["phase"], m["question"], m["question_count"] = g.phase, g.number, len(g.questions)
	m["category"], m["prompt"], m["options"] = q.category, q.prompt, q.options
	m["answered"], m["your_streak"] = answered, g.streaks[uid]
	if c, ok := g.choices[uid]; ok {
		m["your_choice"] = c
	}
	if g.phase == "reveal" {
		results := make([]map[string]interface{}, 0, len(g.players))
		for _, p := range g.players {
			r := map[string]interface{}{"user_id": p.id, "correct": false, "gained": g.gained[p.id]}
			if c, ok := g.choices[p.id]; ok {
				r["choice"], r["correct"] = c, c == q.correct
			}
			results = append(results, r)
		}
		m["reveal"] = map[string]interface{}{"correct_choice": q.correct, "results": results}
	}
	return m
}

func (g *trivia) act(kind, uid string, o *obj, now time.Time) string {
	a, msg := readArcadeAction(o)
	if msg != "" {
		return msg
	}
	if a.typ != "answer" {
		return g.wrongAction(a)
	}
	if g.phase != "question" {
		return "Answers are closed for this question"
	}
	if _, ok := g.choices[uid]; ok {
		return "You already answered this question"
	}
	q := g.questions[g.number-1]
	if a.n >= uint64(len(q.options)) {
		return fmt.Sprintf("Choice %d is not one of the %d options", a.n, len(q.options))
	}
	g.choices[uid] = int(a.n)
	g.left[uid] = float64(g.deadline.Sub(now)) / float64(g.scaled(triviaAsking))
	g.revealIfAllAnswered(now)
	return ""
}

func (g *trivia) revealIfAllAnswered(now time.Time) {
	for _, p := range g.players {
		if _, ok := g.choices[p.id]; !ok {
			return
		}
	}
	g.reveal(now)
}

func (g *trivia) timeUp(now time.Time) {
	switch g.phase {
	case "question":
		g.reveal(now)
	case "reveal":
		g.next(now)
	}
}

func (g *trivia) drop(uid string, now time.Time) {
	delete(g.choices, uid)
	if g.overAfterLeaver() {
		return
	}
	if g.phase == "question" {
		g.revealIfAllAnswered(now)
	}
}

// ---- Quip ----------------------------------------------------------------------------------
// Every player answers the prompt (and may change it until voting opens); then each votes for
// one answer that is not their own; every vote is worth 100 points to its author.

type quipEntry struct {
	id     int
	author string
	text   string
	voters []string
}

type quip struct {
	*gameCore
	prompts []string
	number  int
	texts   map[string]string
	entries []*quipEntry
	votes   map[string]int // voter -> entry id
}

func newQuip(c *gameCore, now time.Time) partyGame {
	g := &quip{gameCore: c, prompts: shuffled(c.rng, quipPrompts)[:quipCount]}
	g.next(now)
	return g
}

func (g *quip) next(now time.Time) {
	if g.number == len(g.prompts) || g.tooFew() {
		g.finish("podium")
		return
	}
	g.number++
	g.phase, g.texts, g.entries, g.votes = "writing", map[string]string{}, nil, map[string]int{}
	g.after(now, quipWriting)
}

func (g *quip) openVoting(now time.Time) {
	for _, i := range g.rng.Perm(len(g.players)) {
		p := g.players[i]
		if t, ok := g.texts[p.id]; ok {
			g.entries = append(g.entries, &quipEntry{id: len(g.entries) + 1, author: p.id, text: t})
		}
	}
	if len(g.entries) == 0 {
		g.showResults(now)
		return
	}
	g.phase = "voting"
	g.after(now, quipVoting)
}

func (g *quip) showResults(now time.Time) {
	for _, e := range g.entries {
		e.voters = nil
	}
	for _, p := range g.players { // voters in the players' order
		if id, ok := g.votes[p.id]; ok {
			e := g.entry(id)
			e.voters = append(e.voters, p.id)
		}
	}
	for _, e := range g.entries {
		if p := g.player(e.author); p != nil {
			p.score += int64(quipVotePoints * len(e.voters))
		}
	}
	sort.SliceStable(g.entries, func(i, j int) bool { return len(g.entries[i].voters) > len(g.entries[j].voters) })
	g.phase = "results"
	g.after(now, quipResults)
}

func (g *quip) entry(id int) *quipEntry {
	for _, e := range g.entries {
		if e.id == id {
			return e
		}
	}
	return nil
}

// canVote: a player with an entry to vote for that is not their own.
func (g *quip) canVote(uid string) bool {
	for _, e := range g.entries {
		if e.author != uid {
			return true
		}
	}
	return false
}

func (g *quip) view(uid string, now time.Time) map[string]interface{} {
	m := g.arcadeView(uid, now)
	status := make([]map[string]interface{}, 0, len(g.players))
	for _, p := range g.players {
		_, sub := g.texts[p.id]
		_, voted := g.votes[p.id]
		status = append(status, map[string]interface{}{"user_id": p.id, "submitted": sub, "voted": voted})
	}
	m["phase"], m["prompt"], m["prompt_number"], m["prompt_count"] = g.phase, g.prompts[g.number-1], g.number, len(g.prompts)
	m["status"] = status
	if t, ok := g.texts[uid]; ok {
		m["your_text"] = t
	}
	if v, ok := g.votes[uid]; ok {
		m["your_vote"] = v
	}
	if g.phase == "voting" || g.phase == "results" {
		entries := make([]map[string]interface{}, 0, len(g.entries))
		for _, e := range g.entries {
			entries = append(entries, map[string]interface{}{"id": e.id, "text": e.text, "mine": e.author == uid})
		}
		m["entries"] = entries
	}
	if g.phase == "results" {
		top := 0
		for _, e := range g.entries {
			if len(e.voters) > top {
				top = len(e.voters)
			}
		}
		results := make([]map[string]interface{}, 0, len(g.entries))
		for _, e := range g.entries {
			voters := append([]string{}, e.voters...)
			results = append(results, map[string]interface{}{"entry_id": e.id, "author_user_id": e.author, "text": e.text,
				"voter_user_ids": voters, "gained": quipVotePoints * len(e.voters), "top": top > 0 && len(e.voters) == top})
		}
		m["results"] = results
	}
	return m
}

func (g *quip) act(kind, uid string, o *obj, now time.Time) string {
	a, msg := readArcadeAction(o)
	if msg != "" {
		return msg
	}
	switch a.typ {
	case "submit":
		if g.phase != "writing" {
			return "Answers are closed for this prompt"
		}
		text, msg := gameText(a.text, "an answer", quipTextLimit, true)
		if msg != "" {
			return msg
		}
		g.texts[uid] = text
		if len(g.texts) == len(g.players) {
			g.openVoting(now)
		}
	case "vote":
		if g.phase != "voting" {
			return "Voting is not open"
		}
		var e *quipEntry
		if a.n <= maxGamePlayers {
			e = g.entry(int(a.n))
		}
		if e == nil {
			return fmt.Sprintf("There is no answer %d to vote for", a.n)
		}
		if e.author == uid {
			return "You can't vote for your own answer"
		}
		g.votes[uid] = e.id
		g.resultsIfAllVoted(now)
	default:
		return g.wrongAction(a)
	}
	return ""
}

func (g *quip) resultsIfAllVoted(now time.Time) {
	for _, p := range g.players {
		if _, ok := g.votes[p.id]; !ok && g.canVote(p.id) {
			return
		}
	}
	g.showResults(now)
}

func (g *quip) timeUp(now time.Time) {
	switch g.phase {
	case "writing":
		g.openVoting(now)
	case "voting":
		g.showResults(now)
	case "results":
		g.next(now)
	}
}

func (g *quip) drop(uid string, now time.Time) {
	delete(g.texts, uid)
	delete(g.votes, uid)
	if g.phase == "voting" { // the leaver's answer goes, and the votes it had
		kept := g.entries[:0]
		for _, e := range g.entries {
			if e.author != uid {
				kept = append(kept, e)
			}
		}
		g.entries = kept
		for v, id := range g.votes {
			if g.entry(id) == nil {
				delete(g.votes, v)
			}
		}
	}
	if g.overAfterLeaver() {
		return
	}
	switch g.phase {
	case "writing":
		if len(g.texts) == len(g.players) {
			g.openVoting(now)
		}
	case "voting":
		if len(g.entries) == 0 {
			g.showResults(now)
		} else {
			g.resultsIfAllVoted(now)
		}
	}
}

// ---- Wavelength ----------------------------------------------------------------------------
// Every player is the psychic once: the psychic sees the target on a 0…100 dial and gives a
// clue; the others dial. A guess within 3 of the target scores 4, within 8 scores 3, within 15
// scores 2, within 22 scores 1; the psychic gains the guessers' mean, rounded.

type wavelength struct {
	*gameCore
	turnOrder     // psychics
	scales        []wavelengthScale
	scale         wavelengthScale
	target        int
	clue          string
	guesses       map[string]int
	gained        map[string]int64
	psychicGained int64
}

func newWavelength(c *gameCore, now time.Time) partyGame {
	g := &wavelength{gameCore: c, turnOrder: newTurnOrder(c.players), scales: shuffled(c.rng, wavelengthScales)}
	g.nextTurn(now)
	return g
}

func (g *wavelength) psychic() string { return g.current() }

func (g *wavelength) nextTurn(now time.Time) {
	if g.tooFew() || !g.advance() {
		g.finish("podium")
		return
	}
	g.scale = g.scales[(g.turn-1)%len(g.scales)]
	g.target = 5 + g.rng.Intn(91)
	g.phase, g.clue, g.guesses, g.gained, g.psychicGained = "clue", "", map[string]int{}, map[string]int64{}, 0
	g.after(now, wavelengthClue)
}

func wavelengthPoints(guess, target int) int64 {
	d := guess - target
	if d < 0 {
		d = -d
	}
	switch {
	case d <= 3:
		return 4
	case d <= 8:
		return 3
	case d <= 15:
		return 2
	case d <= 22:
		return 1
	}
	return 0
}

func (g *wavelength) reveal(now time.Time) {
	var sum int64
	for _, p := range g.players {
		if guess, ok := g.guesses[p.id]; ok {
			g.gained[p.id] = wavelengthPoints(guess, g.target)
			p.score += g.gained[p.id]
			sum += g.gained[p.id]
		}
	}
	if n := int64(len(g.guesses)); n > 0 {
		g.psychicGained = (2*sum + n) / (2 * n)
		if p := g.player(g.psychic()); p != nil {
			p.score += g.psychicGained
		}
	}
	g.phase = "reveal"
	g.after(now, wavelengthShow)
}

func (g *wavelength) view(uid string, now time.Time) map[string]interface{} {
	m := g.arcadeView(uid, now)
	locked := []map[string]interface{}{}
	results := []map[string]interface{}{}
	for _, p := range g.players {
		if p.id == g.psychic() {
			continue
		}
		guess, ok := g.guesses[p.id]
		locked = append(locked, map[string]interface{}{"user_id": p.id, "locked": ok})
		if ok {
			results = append(results, map[string]interface{}{"user_id": p.id, "guess": guess, "gained": g.gained[p.id]})
		}
	}
	m["phase"], m["turn"], m["turn_count"] = g.phase, g.turn, len(g.order)
	m["psychic_user_id"], m["you_are_psychic"] = g.psychic(), uid == g.psychic()
	m["left"], m["right"], m["locked"] = g.scale.left, g.scale.right, locked
	if uid == g.psychic() || g.phase == "reveal" || g.phase == "podium" {
		m["target"] = g.target
	}
	if g.clue != "" {
		m["clue"] = g.clue
	}
	if guess, ok := g.guesses[uid]; ok {
		m["your_guess"] = guess
	}
	if g.phase == "reveal" {
		sort.SliceStable(results, func(i, j int) bool { return results[i]["gained"].(int64) > results[j]["gained"].(int64) })
		m["reveal"] = map[string]interface{}{"results": results, "psychic_gained": g.psychicGained}
	}
	return m
}

func (g *wavelength) act(kind, uid string, o *obj, now time.Time) string {
	a, msg := readArcadeAction(o)
	if msg != "" {
		return msg
	}
	switch a.typ {
	case "clue":
		if uid != g.psychic() {
			return "Only the psychic gives the clue"
		}
		if g.phase != "clue" {
			return "The clue is already given"
		}
		text, msg := gameText(a.text, "a clue", clueTextLimit, false)
		if msg != "" {
			return msg
		}
		g.clue, g.phase = text, "guessing"
		g.after(now, wavelengthGuess)
	case "dial":
		if uid == g.psychic() {
			return "The psychic knows the target and doesn't guess"
		}
		if g.phase != "guessing" {
			return "Guesses are open only after the clue and before the reveal"
		}
		if a.n > 100 {
			return fmt.Sprintf("A dial value is 0 to 100, got %d", a.n)
		}
		g.guesses[uid] = int(a.n)
		g.revealIfAllLocked(now)
	default:
		return g.wrongAction(a)
	}
	return ""
}

func (g *wavelength) revealIfAllLocked(now time.Time) {
	for _, p := range g.players {
		if _, ok := g.guesses[p.id]; !ok && p.id != g.psychic() {
			return
		}
	}
	g.reveal(now)
}

func (g *wavelength) timeUp(now time.Time) {
	switch g.phase {
	case "clue", "guessing": // no clue in time: the turn is shown without guesses
		g.reveal(now)
	case "reveal":
		g.nextTurn(now)
	}
}

func (g *wavelength) drop(uid string, now time.Time) {
	delete(g.guesses, uid)
	if g.overAfterLeaver() {
		return
	}
	switch {
	case uid == g.psychic() && (g.phase == "clue" || g.phase == "guessing"):
		g.reveal(now)
	case g.phase == "guessing":
		g.revealIfAllLocked(now)
	}
	g.skip(uid)
}
