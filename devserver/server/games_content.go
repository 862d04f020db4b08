package server

// The games' built-in content: enough for several games without a repeat inside one.

type wordCategory struct {
	name  string
	words []string
}

// Heads Up: one category per turn, its words shuffled.
var headsUpCategories = []wordCategory{
	{"Animals", []string{"Giraffe", "Penguin", "Kangaroo", "Octopus", "Hedgehog", "Flamingo", "Sloth", "Zebra", "Dolphin", "Owl", "Camel", "Beaver", "Peacock", "Lobster"}},
	{"Food", []string{"Pizza", "Sushi", "Pancakes", "Taco", "Popcorn", "Spaghetti", "Croissant", "Burrito", "Dumplings", "Waffle", "Lasagna", "Pretzel", "Omelette", "Curry"}},
	{"Jobs", []string{"Firefighter", "Astronaut", "Dentist", "Pilot", "Chef", "Plumber", "Librarian", "Magician", "Lifeguard", "Barber", "Farmer", "Detective", "Florist", "Referee"}},
	{"Sports", []string{"Surfing", "Bowling", "Fencing", "Archery", "Curling", "Skateboarding", "Rowing", "Judo", "Badminton", "Climbing", "Diving", "Polo", "Snowboarding", "Darts"}},
	{"Around the house", []string{"Toaster", "Doorbell", "Bathtub", "Ladder", "Curtains", "Pillow", "Fridge", "Vacuum", "Staircase", "Mailbox", "Lamp", "Kettle", "Chimney", "Sofa"}},
	{"Movies and stories", []string{"Dragon", "Pirate", "Vampire", "Robot", "Wizard", "Mermaid", "Superhero", "Ghost", "Cowboy", "Ninja", "Alien", "Zombie", "Knight", "Spy"}},
	{"Places", []string{"Airport", "Library", "Beach", "Volcano", "Museum", "Desert", "Circus", "Hospital", "Castle", "Jungle", "Igloo", "Lighthouse", "Stadium", "Zoo"}},
	{"Music", []string{"Guitar", "Drums", "Karaoke", "Orchestra", "Violin", "Trumpet", "Choir", "Headphones", "Piano", "Microphone", "Saxophone", "Harp", "Concert", "Disco"}},
}

type triviaQuestion struct {
	category, prompt string
	options          []string
	correct          int
}

var triviaQuestions = []triviaQuestion{
	{"Science", "Which planet is known as the Red Planet?", []string{"Venus", "Mars", "Jupiter", "Mercury"}, 1},
	{"Science", "What gas do plants take in from the air?", []string{"Oxygen", "Nitrogen", "Carbon dioxide", "Helium"}, 2},
	{"Science", "How many legs does a spider have?", []string{"Six", "Eight", "Ten", "Twelve"}, 1},
	{"Science", "What is the hardest natural material?", []string{"Granite", "Iron", "Diamond", "Quartz"}, 2},
	{"Science", "At sea level, water boils at how many degrees Celsius?", []string{"90", "100", "110", "120"}, 1},
	{"Geography", "Which is the largest ocean?", []string{"Atlantic", "Indian", "Arctic", "Pacific"}, 3},
	{"Geography", "What is the capital of Japan?", []string{"Kyoto", "Osaka", "Tokyo", "Sapporo"}, 2},
	{"Geography", "Which continent is the Sahara in?", []string{"Asia", "Africa", "Australia", "South America"}, 1},
	{"Geography", "Which river flows through Paris?", []string{"Seine", "Thames", "Danube", "Rhine"}, 0},
	{"Geography", "Which country has the most people?", []string{"India", "United States", "Brazil", "Russia"}, 0},
	{"History", "In which year did people first walk on the Moon?", []string{"1959", "1969", "1979", "1989"}, 1},
	{"History", "Who painted the Mona Lisa?", []string{"Michelangelo", "Raphael", "Leonardo da Vinci", "Donatello"}, 2},
	{"History", "Which ancient people built the pyramids of Giza?", []string{"Romans", "Egyptians", "Greeks", "Persians"}, 1},
	{"History", "The Titanic sank in which ocean?", []string{"Pacific", "Indian", "Atlantic", "Arctic"}, 2},
	{"Nature", "What is the fastest land animal?", []string{"Lion", "Cheetah", "Horse", "Greyhound"}, 1},
	{"Nature", "What do bees make?", []string{"Silk", "Wax only", "Honey", "Milk"}, 2},
	{"Nature", "Which bird is known for mimicking human speech?", []string{"Parrot", "Sparrow", "Eagle", "Pelican"}, 0},
	{"Nature", "How many hearts does an octopus have?", []string{"One", "Two", "Three", "Four"}, 2},
	{"Food", "Which fruit has its seeds on the outside?", []string{"Kiwi", "Strawberry", "Banana", "Grape"}, 1},
	{"Food", "Guacamole is made mainly from which fruit?", []string{"Avocado", "Lime", "Tomato", "Pear"}, 0},
	{"Food", "Which country is the home of paella?", []string{"Italy", "Mexico", "Portugal", "Spain"}, 3},
	{"Sports", "How many players does a football (soccer) team have on the field?", []string{"Nine", "Ten", "Eleven", "Twelve"}, 2},
	{"Sports", "In which sport do you score a strike?", []string{"Bowling", "Golf", "Tennis", "Rugby"}, 0},
	{"Sports", "How often are the Summer Olympics held?", []string{"Every 2 years", "Every 3 years", "Every 4 years", "Every 5 years"}, 2},
	{"Words", "What is the plural of \"mouse\" (the animal)?", []string{"Mouses", "Mice", "Meese", "Mousen"}, 1},
	{"Words", "Which word means the opposite of \"ancient\"?", []string{"Old", "Modern", "Antique", "Classic"}, 1},
}

var quipPrompts = []string{
	"The worst thing to say on a first date",
	"A terrible name for a pet goldfish",
	"The secret ingredient in grandma's famous soup",
	"What the cat is actually thinking",
	"The least helpful thing a GPS could say",
	"A rejected flavour of ice cream",
	"The real reason the dinosaurs disappeared",
	"What aliens would find most confusing about us",
	"A bad slogan for a dentist",
	"The title of the world's most boring movie",
	"Something you should never shout in a library",
	"The worst superpower to have",
	"A weird thing to find in your sandwich",
	"The most useless invention ever",
	"What your houseplant would complain about",
	"A strange rule for a new holiday",
}

type wavelengthScale struct{ left, right string }

var wavelengthScales = []wavelengthScale{
	{"Cold", "Hot"}, {"Boring", "Exciting"}, {"Cheap", "Expensive"}, {"Useless", "Useful"},
	{"Quiet", "Loud"}, {"Tiny", "Huge"}, {"Scary", "Cute"}, {"Healthy", "Unhealthy"},
	{"Easy to spell", "Hard to spell"}, {"Overrated", "Underrated"}, {"Sad song", "Happy song"},
	{"Bad movie", "Great movie"}, {"Rough", "Smooth"}, {"Normal pet", "Weird pet"},
	{"Breakfast food", "Dinner food"}, {"Old-fashioned", "Futuristic"},
}

var sketchWords = []string{
	"apple", "banana", "bicycle", "butterfly", "cactus", "camera", "candle", "castle", "cloud", "crown",
	"dinosaur", "dragon", "elephant", "envelope", "fish", "flower", "ghost", "giraffe", "glasses", "guitar",
	"hamburger", "helicopter", "house", "ice cream", "island", "kite", "ladder", "lighthouse", "moon", "mountain",
	"mushroom", "octopus", "owl", "palm tree", "pencil", "penguin", "pizza", "rainbow", "robot", "rocket",
	"sailboat", "scissors", "snail", "snowman", "spider", "star", "sun", "sunglasses", "table", "teapot",
	"tent", "tornado", "train", "tree", "umbrella", "volcano", "whale", "windmill", "wizard", "zebra",
}

var imposterCategories = []wordCategory{
	{"Places", []string{"Beach", "Airport", "Hospital", "Cinema", "Supermarket", "Zoo", "Library", "Gym", "Castle", "Museum"}},
	{"Food", []string{"Pizza", "Sushi", "Pancakes", "Soup", "Burger", "Salad", "Popcorn", "Curry", "Cake", "Tacos"}},
	{"Animals", []string{"Elephant", "Penguin", "Shark", "Cat", "Owl", "Horse", "Monkey", "Snake", "Frog", "Bear"}},
	{"Jobs", []string{"Teacher", "Doctor", "Pilot", "Chef", "Farmer", "Police officer", "Artist", "Mechanic", "Nurse", "Astronaut"}},
	{"Things at home", []string{"Sofa", "Fridge", "Bed", "Television", "Shower", "Toaster", "Mirror", "Clock", "Carpet", "Washing machine"}},
	{"Hobbies", []string{"Gardening", "Painting", "Fishing", "Knitting", "Cycling", "Cooking", "Dancing", "Camping", "Photography", "Chess"}},
}
