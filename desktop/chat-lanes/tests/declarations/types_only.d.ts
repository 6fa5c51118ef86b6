// Shared types, with no command API.

/** A point. */
interface Point {
  x: number;
  y: number;
}
type Id = string;
