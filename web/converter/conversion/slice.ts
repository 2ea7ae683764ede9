// The conversion store is made of slices, one a concern; each sees the whole state.
import type { StateCreator } from 'zustand';
import type { ConversionState } from '../store';

export type ConversionSlice<T> = StateCreator<ConversionState, [], [], T>;
